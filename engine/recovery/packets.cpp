/*
 * Builds and reads the byte strings that recovery packets are made of. The Put functions append
 * integers and hashes to a string, and the body builders use them to lay out their fields. Packet
 * then joins a header and a body and fills in the checksum, while the Get functions read the same
 * fields back. The functions share no state.
 */
#include "engine/recovery/packets.h"

#include <cstring>

namespace varo::par2 {
namespace {

void PadTo4(std::string& out) {
  while (out.size() % 4) out += '\0';
}

}  // namespace

void PutU32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void PutU64(std::string& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint32_t GetU32(const unsigned char* p) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

uint64_t GetU64(const unsigned char* p) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

void PutHash(std::string& out, const Hash& hash) { out.append(reinterpret_cast<const char*>(hash.data()), hash.size()); }

Hash GetHash(const unsigned char* p) {
  Hash hash;
  std::memcpy(hash.data(), p, hash.size());
  return hash;
}

std::string PacketHeader(const Hash& setId, const char (&type)[16], uint64_t bodyLength) {
  std::string header(kMagic, sizeof kMagic);
  // The stored length covers the header too: a 12-byte body gives 76.
  PutU64(header, kHeaderSize + bodyLength);
  header.append(16, '\0');
  PutHash(header, setId);
  header.append(type, 16);
  return header;
}

std::string Packet(const Hash& setId, const char (&type)[16], const std::string& body) {
  std::string packet = PacketHeader(setId, type, body.size());
  packet += body;
  platform::Md5 md5;
  // The checksum starts at the set id, since the magic (8 bytes), length (8) and the checksum
  // itself (16) fill the first 32. It goes into the zeros that PacketHeader left at offset 16.
  md5.Update(packet.data() + 32, packet.size() - 32);
  const Hash sum = md5.Finish();
  std::memcpy(packet.data() + 16, sum.data(), sum.size());
  return packet;
}

Hash FileId(const Hash& md5First, uint64_t length, const std::string& name) {
  std::string text;
  PutHash(text, md5First);
  PutU64(text, length);
  text += name;
  platform::Md5 md5;
  md5.Update(text.data(), text.size());
  return md5.Finish();
}

bool IdLess(const Hash& a, const Hash& b) {
  // Byte 15 weighs the most, so the comparison runs from the end. Equal ids give false, as
  // std::sort requires.
  for (size_t i = a.size(); i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return false;
}

std::string MainBody(uint64_t sliceSize, const std::vector<Hash>& sortedIds) {
  std::string body;
  PutU64(body, sliceSize);
  PutU32(body, static_cast<uint32_t>(sortedIds.size()));
  for (const Hash& id : sortedIds) PutHash(body, id);
  return body;
}

std::string FileDescBody(const FileEntry& file) {
  std::string body;
  PutHash(body, file.id);
  PutHash(body, file.md5);
  PutHash(body, file.md5First);
  PutU64(body, file.length);
  body += file.name;
  // The fields before the name take 56 bytes, so only the name's length matters: 5 characters gain
  // three zeros.
  PadTo4(body);
  return body;
}

std::string SliceSumBody(const FileEntry& file) {
  std::string body;
  PutHash(body, file.id);
  for (const auto& [md5, crc] : file.slices) {
    PutHash(body, md5);
    PutU32(body, crc);
  }
  return body;
}

std::string CreatorBody() {
  std::string body = "Created by Varo " VARO_VERSION_TEXT;
  PadTo4(body);
  return body;
}

}  // namespace varo::par2
