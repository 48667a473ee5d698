// The local cell's identity, type and product, and the per-cell paths.
//
// Each answer comes from the environment, else a host file, else a default,
// on the first call that finds one; it is then kept in the process's
// Cell::Status ("cell" in the global directory's child named after the
// activity manager). A reader that arrives at 0 or at the empty text keeps
// it, which leaves the answer to be looked up again next time.
#include <cell/Identity.h>

#include <Zun/ActivityManager>
#include <Zun/Dir>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace Cell {

Zun::U32 CellId::hash() const { return value_; }

namespace {

// strtol as where long has 32 bits: the value saturates at the limits of a signed 32-bit number.
long strtol32(char const* text, char** end, int base) {
  return std::clamp<long>(std::strtol(text, end, base), INT32_MIN, INT32_MAX);
}

[[noreturn]] void throwErrno() {
  int const err = errno;
  throw Zun::ErrnoException(err, Zun::String8());
}

// A host file opened read-only, closed however the reader leaves it. A file that does not exist is no error.
class HostFile {
 public:
  explicit HostFile(char const* path) : fd_(::open(path, O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0 && errno != ENOENT) throwErrno();
  }
  HostFile(HostFile const&) = delete;
  HostFile& operator=(HostFile const&) = delete;
  ~HostFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool exists() const { return fd_ >= 0; }

  // One successful read of at most 32 bytes, NUL-terminated; what lies beyond it is never looked at.
  std::size_t read(char (&buffer)[33]) {
    ssize_t n;
    while ((n = ::read(fd_, buffer, 32)) < 0) {
      if (errno != EINTR) throwErrno();
    }
    buffer[n] = 0;
    return static_cast<std::size_t>(n);
  }

 private:
  int const fd_;
};

// The cell type or the product: the variable's whole text when it is set, else the file's text up to its first
// NUL byte, untrimmed, else "generic".
Zun::String8 const& lazyText(Zun::String8& stored, char const* variable, char const* path) {
  if (!stored.empty()) return stored;
  if (char const* text = std::getenv(variable)) {
    stored = Zun::String8(text);
    return stored;
  }
  HostFile file(path);
  if (!file.exists()) {
    stored = Zun::String8("generic");
    return stored;
  }
  char buffer[33];
  file.read(buffer);
  stored = Zun::String8(buffer);
  return stored;
}

Zun::Name cellDirName() {
  Zun::Name const name = Zun::activityManager()->name();
  return name.empty() ? Zun::Name("hu") : name;
}

// The process's cell status, or null when the directory holds something else under its name.
Zun::Ptr<Status> cellDir() {
  Zun::Ptr<Zun::Dir> const dir = Zun::globalDir()->dir(cellDirName());
  dir->entity(Zun::Name("cell"), Zun::Name("Cell::Status"));
  return dynamic_cast<Status*>(dir->entityRef(Zun::Name("cell")).ptr());
}

Zun::Ptr<Status> localStatus() {
  Zun::Ptr<Status> status = cellDir();
  if (!status) {
    throw Zun::RangeException(
        Zun::format("no Cell::Status named cell in directory %s", cellDirName().charPtr()), {});
  }
  return status;
}

// The cell id from "CELLID", else "/etc/cellid", else 42; 0 when the one that is there says so.
Zun::U16 hostCellId() {
  if (char const* text = std::getenv("CELLID")) return static_cast<Zun::U16>(strtol32(text, nullptr, 10));
  HostFile file("/etc/cellid");
  if (!file.exists()) return 42;
  char buffer[33];
  std::size_t const n = file.read(buffer);
  char* end;
  long const value = strtol32(buffer, &end, 0);
  // One number and nothing after it, not even a line end.
  if (end == buffer || end != buffer + n || value < 0) {
    throw Zun::RangeException("/etc/cellid did not contain a valid cell id", {});
  }
  return static_cast<Zun::U16>(value);
}

}  // namespace

CellId Status::cellId() const {
  if (cellId_ == CellId()) cellId_ = CellId(hostCellId());
  return cellId_;
}

Zun::String8 Status::cellType() const { return lazyText(cellType_, "CELLTYPE", "/etc/celltype"); }

Zun::String8 Status::product() const { return lazyText(product_, "PRODUCT", "/etc/product"); }

Zun::U16 cellId() { return localStatus()->cellId().value(); }

Zun::String8 cellType() { return localStatus()->cellType(); }

Zun::String8 product() { return localStatus()->product(); }

namespace {

// "cell/<id><mark>/<name>"; cell 0 is the local cell, a null name the empty text.
Zun::String8 cellPath(char const* name, unsigned cell, char const* mark) {
  return Zun::format("cell/%u%s/%s", cell ? cell : cellId(), mark, name ? name : "");
}

}  // namespace

Zun::String8 path(char const* name, unsigned cell) { return cellPath(name, cell, ""); }

Zun::String8 mountpath(char const* name, unsigned cell) { return cellPath(name, cell, "*"); }

}  // namespace Cell
