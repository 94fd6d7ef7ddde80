#pragma once
// A file system made in an image file and mounted for one test: XFS, btrfs or ext4
// through a loop device, FAT32 through FUSE. Needs root; whoever cannot have it gets the
// reason and skips. Unmounted and removed at the end, whatever the test did.
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace varo::test {

// Runs a shell command; its exit status, with what it printed in `output`.
inline int Run(const std::string& command, std::string* output = nullptr) {
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  const int status = ::pclose(pipe);
  if (output) *output = text;
  return status;
}

inline std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

class MountedImage {
 public:
  // `kind`: "xfs", "btrfs", "ext4" or "fat32"; the image and its mount point go in `folder`.
  // `options` go to mkfs after the usual ones; `beforeMount` is a shell command run on the
  // made image, whose path it gets as $1. A "tmpfs" has no image: `options` are its
  // mount options ("size=16k"), and `megabytes` its size when they give none.
  MountedImage(const std::string& folder, const std::string& kind, uint64_t megabytes,
               const std::string& options = {}, const std::string& beforeMount = {})
      : m_kind(kind), m_image(folder + "/" + kind + ".img"), m_mount(folder + "/" + kind) {
    if (::geteuid() != 0) {
      m_why = "mounting a " + kind + " needs root";
      return;
    }
    if (kind == "tmpfs") {
      std::string output;
      const std::string given = options.empty() ? "size=" + std::to_string(megabytes) + "m" : options;
      m_mounted = ::mkdir(m_mount.c_str(), 0755) == 0 &&
                  Run("mount -t tmpfs -o " + Quote(given) + " varo-test " + Quote(m_mount), &output) == 0 &&
                  IsMountPoint();
      if (!m_mounted) m_why = "cannot mount a tmpfs here: " + output;
      return;
    }
    const bool fuse = kind == "fat32";
    const std::string mkfs = fuse ? "mkfs.vfat" : "mkfs." + kind;
    if (Run("command -v " + mkfs) != 0 || (fuse && Run("command -v fusefat") != 0)) {
      m_why = mkfs + (fuse ? " or fusefat" : "") + " is not installed (scripts/setup.sh installs it)";
      return;
    }
    if (fuse && ::access("/dev/fuse", R_OK | W_OK) != 0) {
      m_why = "no /dev/fuse on this machine";
      return;
    }
    std::string output;
    const std::string make = kind == "xfs"     ? "mkfs.xfs -q -f "
                             : kind == "btrfs" ? "mkfs.btrfs -q -f "
                             : kind == "ext4"  ? "mkfs.ext4 -q -F "
                                               : "mkfs.vfat -F 32 -s 2 ";  // 1 KiB clusters: FUSE reports its free space
    if (Run("truncate -s " + std::to_string(megabytes) + "M " + Quote(m_image), &output) != 0 ||
        Run(make + options + " " + Quote(m_image), &output) != 0 ||
        (!beforeMount.empty() && Run("set -- " + Quote(m_image) + "; " + beforeMount, &output) != 0) ||
        ::mkdir(m_mount.c_str(), 0755) != 0) {
      m_why = "cannot make a " + kind + " image: " + output;
      return;
    }
    const std::string mount = fuse ? "fusefat -o rw+ " + Quote(m_image) + " " + Quote(m_mount)
                                   : "mount -o loop " + Quote(m_image) + " " + Quote(m_mount);
    // Loop devices are shared with tests running beside this one: a race for one is retried.
    for (int attempt = 0; attempt < 5 && !m_mounted; ++attempt) {
      m_mounted = Run(mount, &output) == 0 && IsMountPoint();
      if (!m_mounted) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (!m_mounted) m_why = "cannot mount a " + kind + " image here: " + output;
  }
  ~MountedImage() {
    if (m_mounted) {
      const std::string unmount = (m_kind == "fat32" ? "fusermount -u " : "umount ") + Quote(m_mount);
      bool done = false;
      for (int attempt = 0; attempt < 50 && !done; ++attempt) {
        done = Run(unmount) == 0 || !IsMountPoint();
        if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      if (!done) Run("umount -l " + Quote(m_mount));
    }
    ::rmdir(m_mount.c_str());
    if (m_kind != "tmpfs") ::unlink(m_image.c_str());
  }
  MountedImage(const MountedImage&) = delete;
  MountedImage& operator=(const MountedImage&) = delete;

  bool Ok() const { return m_mounted; }
  // Why it could not be had.
  const std::string& Why() const { return m_why; }
  const std::string& Path() const { return m_mount; }
  std::string Folder() const { return m_mount + "/"; }

  // Free bytes for new files, once everything written has reached the file system.
  uint64_t FreeBytes() const {
    int fd = ::open(m_mount.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
      ::syncfs(fd);
      ::close(fd);
    }
    struct statfs st {};
    if (::statfs(m_mount.c_str(), &st) != 0) return 0;
    return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_bsize);
  }

 private:
  bool IsMountPoint() const {
    struct stat here {}, parent {};
    return ::stat(m_mount.c_str(), &here) == 0 && ::stat((m_mount + "/..").c_str(), &parent) == 0 &&
           here.st_dev != parent.st_dev;
  }

  std::string m_kind;
  std::string m_image;
  std::string m_mount;
  bool m_mounted = false;
  std::string m_why;
};

struct Extents {
  uint64_t bytes = 0;        // mapped
  uint64_t sharedBytes = 0;  // of those, shared with another file
};

// The file's extents as the file system maps them.
inline Extents MapExtents(const std::string& path) {
  Extents result;
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return result;
  constexpr unsigned kCount = 256;
  std::vector<char> buffer(sizeof(fiemap) + kCount * sizeof(fiemap_extent));
  uint64_t start = 0;
  for (;;) {
    auto* map = reinterpret_cast<fiemap*>(buffer.data());
    *map = fiemap{};
    map->fm_start = start;
    map->fm_length = FIEMAP_MAX_OFFSET - start;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = kCount;
    if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0 || map->fm_mapped_extents == 0) break;
    bool last = false;
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
      const fiemap_extent& extent = map->fm_extents[i];
      result.bytes += extent.fe_length;
      if (extent.fe_flags & FIEMAP_EXTENT_SHARED) result.sharedBytes += extent.fe_length;
      start = extent.fe_logical + extent.fe_length;
      last = last || (extent.fe_flags & FIEMAP_EXTENT_LAST);
    }
    if (last) break;
  }
  ::close(fd);
  return result;
}

}  // namespace varo::test
