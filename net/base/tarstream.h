// A tar archive as a byte stream. Read mode walks a folder tree depth-first
// and hands out the archive (512-byte blocks, the classic header with the
// ustar prefix for paths over 100 characters, two zero blocks at the end);
// write mode takes an archive and unpacks it under a base folder. The file
// share sends a shared folder as one "application/x-tar" body with it and
// unpacks such a body on the receiving side. One thread at a time.
//
// Disk access never follows a symbolic link: read mode leaves links (and
// anything that is neither a file nor a folder) out with a log line; write
// mode resolves every path one component at a time under the base folder
// without following links, creates only new regular files (mode 0600) and
// folders, and skips entries whose path could leave the base folder.
#ifndef NET_BASE_TARSTREAM_H_
#define NET_BASE_TARSTREAM_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "net/base/sigslot.h"
#include "net/base/stream.h"

namespace netbase {

class TarStream : public StreamInterface {
 public:
  enum { BLOCK_SIZE = 512 };
  // The largest size the 11 octal digits of the size field can hold.
  static const uint64_t kMaxEntrySize = (uint64_t{1} << 33) - 1;
  // The longest archive path (prefix and name fields together).
  static const size_t kMaxPathLength = 255;

  TarStream();
  ~TarStream() override;  // Closes first.
  TarStream(const TarStream&) = delete;
  TarStream& operator=(const TarStream&) = delete;

  // Adds a path prefix that entries must start with (exact letter case); a
  // prefix not ending in a separator must match the whole path. Backslashes
  // become slashes. False for an empty name. Add before OpenFolder.
  bool AddNameFilter(const std::string& name);
  // Closes, then opens |folder| for reading (the archive of its contents) or
  // for writing (created with its parents when missing). False when the
  // folder cannot be listed or created, or the first entry fails.
  bool OpenFolder(const std::string& folder, bool read);

  StreamState GetState() const override;
  StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* error) override;
  StreamResult Write(const void* data, size_t data_len, size_t* written, int* error) override;
  // Back to no mode; the filters stay.
  void Close() override;
  bool GetSize(size_t* size) const override;  // False: never known ahead.
  // Write mode: true once the archive's two zero blocks have come (the
  // second waits in the block buffer until a further write), so that a
  // receiver can tell a whole archive from a cut one.
  bool ArchiveEnded() const;
  bool ReserveSize(size_t size) override;
  bool Rewind() override;

  // (file name, size): each entry produced or unpacked; the name is the last
  // component of a file and empty for a folder, whose size is 0. Emitted
  // inside Read, Write or OpenFolder.
  sigs::signal2<const std::string&, uint64_t> SignalTarEntry;

 private:
  enum Mode { M_NONE = 0, M_READ = 1, M_WRITE = 2 };
  enum NextBlock { NB_NONE = 0, NB_FILE_HEADER = 1, NB_DATA = 2, NB_TRAILER = 3 };
  // A folder being listed (read mode). |dir| (a DIR, owned) is null while the
  // folder is still to be opened; |name| is its name in the parent listing.
  struct Listing {
    void* dir;
    std::string name;
  };

  StreamResult TransferBytes(void* buffer, size_t buffer_len, size_t* consumed, int* error);
  StreamResult ProcessNextBlock(int* error);
  StreamResult ProcessEmptyBlock(size_t start, int* error);
  StreamResult ReadNextFile(int* error);
  StreamResult ProcessNextEntry(int dir_fd, const std::string& name, int* error);
  StreamResult WriteNextFile(int* error);
  // Copies |n| bytes between |data| and the current file.
  StreamResult CopyData(char* data, size_t n, int* error);
  // Opens (creating what is missing) the folders of |components| under the
  // base folder, never following a link; the folder's descriptor or -1.
  int OpenFolderPath(const std::vector<std::string>& components, size_t count);
  // Why |path| must not be unpacked (a log text), or null when it may be.
  static const char* UnsafePathReason(const std::string& path);

  void WriteFieldS(size_t* pos, size_t width, const std::string& text);
  void WriteFieldN(size_t* pos, size_t width, uint64_t number);
  void ReadFieldS(size_t* pos, size_t width, std::string* value);
  void ReadFieldN(size_t* pos, size_t width, uint64_t* value);
  void StampChecksum();
  bool PassesFilter(const std::string& path) const;
  void CloseCurrent();

  std::vector<std::string> name_filters_;
  std::string base_folder_;  // With a trailing slash.
  int base_fd_ = -1;         // The base folder, owned (write mode).
  Mode mode_ = M_NONE;
  NextBlock next_block_ = NB_NONE;
  char block_[BLOCK_SIZE];
  size_t block_pos_ = 0;
  int current_ = -1;  // The file whose data is copied, owned; -1 when none.
  uint64_t current_bytes_ = 0;
  std::vector<Listing> find_;    // Innermost folder at the back.
  std::string relative_folder_;  // Archive path of the folder listed.
};

}  // namespace netbase

#endif  // NET_BASE_TARSTREAM_H_
