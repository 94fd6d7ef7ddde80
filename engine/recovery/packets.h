#pragma once
// Packets of recovery files in the PAR 2.0 format: a 64-byte header (magic, length,
// MD5 of the rest, recovery set id, type) and a body, all integers little-endian.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/digest.h"

namespace varo::par2 {

using Hash = platform::Md5::Raw;

constexpr size_t kHeaderSize = 64;
constexpr char kMagic[8] = {'P', 'A', 'R', '2', '\0', 'P', 'K', 'T'};
// The packet types, 16 bytes each.
constexpr char kMainType[16] = {'P', 'A', 'R', ' ', '2', '.', '0', '\0', 'M', 'a', 'i', 'n', '\0', '\0', '\0', '\0'};
constexpr char kFileDescType[16] = {'P', 'A', 'R', ' ', '2', '.', '0', '\0', 'F', 'i', 'l', 'e', 'D', 'e', 's', 'c'};
constexpr char kSliceSumType[16] = {'P', 'A', 'R', ' ', '2', '.', '0', '\0', 'I', 'F', 'S', 'C', '\0', '\0', '\0', '\0'};
constexpr char kRecoveryType[16] = {'P', 'A', 'R', ' ', '2', '.', '0', '\0', 'R', 'e', 'c', 'v', 'S', 'l', 'i', 'c'};
constexpr char kCreatorType[16] = {'P', 'A', 'R', ' ', '2', '.', '0', '\0', 'C', 'r', 'e', 'a', 't', 'o', 'r', '\0'};

void PutU32(std::string& out, uint32_t value);
void PutU64(std::string& out, uint64_t value);
uint32_t GetU32(const unsigned char* p);
uint64_t GetU64(const unsigned char* p);
void PutHash(std::string& out, const Hash& hash);
Hash GetHash(const unsigned char* p);

// A whole packet around `body` (a multiple of 4 bytes long).
std::string Packet(const Hash& setId, const char (&type)[16], const std::string& body);
// The start of a packet whose body continues with `bodyLength` more bytes: magic,
// length, a zero MD5 to fill in, set id, type.
std::string PacketHeader(const Hash& setId, const char (&type)[16], uint64_t bodyLength);

// One input file of a recovery set.
struct FileEntry {
  Hash id {};
  Hash md5 {};       // of the whole file
  Hash md5First {};  // of its first 16 KiB
  uint64_t length = 0;
  std::string name;  // as stored: no folder
  std::vector<std::pair<Hash, uint32_t>> slices;  // MD5 and CRC-32 of each slice, zero-padded
};
// MD5(md5First, length, name), the file's id.
Hash FileId(const Hash& md5First, uint64_t length, const std::string& name);
// Orders file ids as the format does: as 16-byte little-endian integers.
bool IdLess(const Hash& a, const Hash& b);

std::string MainBody(uint64_t sliceSize, const std::vector<Hash>& sortedIds);
std::string FileDescBody(const FileEntry& file);
std::string SliceSumBody(const FileEntry& file);
std::string CreatorBody();

}  // namespace varo::par2
