// The attribute log over a Unix-domain stream socket: a bounded output queue in front of the
// socket, and a poll round that reads, handles frames, writes and services the flow-outs.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <Zun/Demuxer>
#include <Zun/SocketConnection>
#include <Zun/StreamAdapter>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace Zun {

namespace {

using Clock = std::chrono::steady_clock;

// What is left of timeoutMs since start (negative: no bound).
int remainingMs(Clock::time_point start, int timeoutMs) {
  if (timeoutMs < 0) return -1;
  auto const spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  return spent >= timeoutMs ? 0 : timeoutMs - static_cast<int>(spent);
}

sockaddr_un addressOf(String8 const& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path.length() == 0 || path.length() >= sizeof a.sun_path) {
    throwRangeException(
        format("socket path of %u bytes (1 to %zu allowed)", path.length(), sizeof a.sun_path - 1));
  }
  std::copy_n(path.chars(), path.length(), a.sun_path);
  return a;
}

int socketNew() {
  int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw ErrnoException(errno, "socket");
  return fd;
}

bool peerGone(int err) { return err == EPIPE || err == ECONNRESET || err == ENOTCONN; }

}  // namespace

// The output: committed frames queue here (a ring of `capacity` bytes) until the socket takes them.
class SocketConnection::Transport final : public NboAttrLog::Out {
 public:
  Transport(int fd, String8 peerName, unsigned capacity)
      : Out(std::move(peerName)), fd_(fd), queue_(capacity) {}
  ~Transport() override { transportClose(); }

  int fd() const { return fd_; }
  bool broken() const { return broken_; }
  unsigned queued() const { return size_; }
  // Every byte ever committed to the queue.
  std::uint64_t committed() const { return committed_; }

  unsigned transportSpace() const override { return broken_ ? 0 : capacity() - size_; }

  // The commit checked the room.
  void transportWrite(unsigned char const* bytes, unsigned n) override {
    unsigned const tail = this->tail();
    unsigned const first = std::min(n, capacity() - tail);
    std::copy_n(bytes, first, queue_.data() + tail);
    std::copy_n(bytes + first, n - first, queue_.data());
    appended(n);
  }
  // A frame is built in the queue itself where it fits before the queue's end.
  unsigned char* transportRoom(unsigned n) override {
    unsigned const tail = this->tail();
    return n <= transportSpace() && capacity() - tail >= n ? queue_.data() + tail : nullptr;
  }
  void transportRoomCommit(unsigned n) override { appended(n); }

  unsigned tail() const {
    unsigned const room = capacity() - size_;  // no division per frame
    return head_ < room ? head_ + size_ : head_ - room;
  }
  void appended(unsigned n) {
    size_ += n;
    committed_ += n;
    // Large batches leave without waiting for the next poll; a full socket is not asked again per frame.
    if (size_ >= tried_ + flushChunk) {
      try {
        flush();
      } catch (ErrnoException const&) {
        // The frame is queued all the same; the next poll or flush reports the socket's error.
      }
      tried_ = size_;
    }
  }

  // Best effort: what the socket takes now leaves, then the peer sees the end.
  void transportClose() override {
    if (fd_ < 0) return;
    try {
      flush();
    } catch (ErrnoException const&) {
      // Closing anyway: the peer sees the end of the stream.
    }
    ::close(fd_);
    fd_ = -1;
    broken_ = true;
  }

  unsigned flush() {
    unsigned written = 0;
    while (size_ > 0 && !broken_) {
      iovec parts[2];
      unsigned const first = std::min(size_, capacity() - head_);
      parts[0] = {queue_.data() + head_, first};
      parts[1] = {queue_.data(), size_ - first};
      msghdr m{};
      m.msg_iov = parts;
      m.msg_iovlen = size_ > first ? 2 : 1;
      ssize_t const r = ::sendmsg(fd_, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (r < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        if (!peerGone(errno)) throw ErrnoException(errno, "send to " + peerName());
        broken_ = true;
        size_ = 0;
        break;
      }
      head_ = (head_ + static_cast<unsigned>(r)) % capacity();
      size_ -= static_cast<unsigned>(r);
      written += static_cast<unsigned>(r);
    }
    if (size_ == 0) head_ = 0;
    tried_ = std::min(tried_, size_);
    return written;
  }

 private:
  static constexpr unsigned flushChunk = 32 * 1024;
  unsigned capacity() const { return static_cast<unsigned>(queue_.size()); }

  int fd_;
  std::vector<unsigned char> queue_;
  unsigned head_ = 0;
  unsigned size_ = 0;
  unsigned tried_ = 0;  // the queue's size when the socket was last asked
  std::uint64_t committed_ = 0;
  bool broken_ = false;
};

// Construction

std::pair<Ptr<SocketConnection>, Ptr<SocketConnection>> SocketConnection::pair(Name const& a, Name const& b,
                                                                               unsigned capacity) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) < 0)
    throw ErrnoException(errno, "socketpair");
  Ptr<SocketConnection> ca;
  try {
    ca = adopt(fds[0], a, b, firstEnd, capacity);
  } catch (...) {
    ::close(fds[1]);
    throw;
  }
  return {ca, adopt(fds[1], b, a, secondEnd, capacity)};
}

Ptr<SocketConnection> SocketConnection::adopt(int fd, Name const& name, String8 const& peerName, End end,
                                              unsigned capacity) {
  if (capacity < 2 * NboAttrLog::maxFrameBytes) {
    ::close(fd);
    throwRangeException(
        format("socket connection capacity %u below %u", capacity, 2 * NboAttrLog::maxFrameBytes));
  }
  int const flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    int const err = errno;
    ::close(fd);
    throw ErrnoException(err, "fcntl O_NONBLOCK");
  }
  Ptr<Transport> const transport = new Transport(fd, peerName, capacity);  // owns fd from here
  return new SocketConnection(name, transport, new NboAttrLog::In(capacity), end);
}

SocketConnection::SocketConnection(Name const& name, Ptr<Transport> const& transport,
                                   Ptr<NboAttrLog::In> const& in, End end)
    : Connection(name, transport, in), transport_(transport.ptr()), end_(end) {
  demuxer()->entityIdEndIs(static_cast<unsigned>(end));
}

SocketConnection::~SocketConnection() = default;

Ptr<SocketConnection::Listener> SocketConnection::listen(String8 const& path) {
  sockaddr_un const a = addressOf(path);
  int const fd = socketNew();
  if (::unlink(a.sun_path) < 0 && errno != ENOENT) {
    int const err = errno;
    ::close(fd);
    throw ErrnoException(err, "unlink " + path);
  }
  if (::bind(fd, reinterpret_cast<sockaddr const*>(&a), sizeof a) < 0 || ::listen(fd, 8) < 0 ||
      ::fcntl(fd, F_SETFL, O_NONBLOCK) < 0) {
    int const err = errno;
    ::close(fd);
    throw ErrnoException(err, "listen at " + path);
  }
  return new Listener(fd, path);
}

Ptr<SocketConnection> SocketConnection::connect(String8 const& path, Name const& name, int timeoutMs,
                                                unsigned capacity) {
  sockaddr_un const a = addressOf(path);
  auto const start = Clock::now();
  for (;;) {
    int const fd = socketNew();
    if (::connect(fd, reinterpret_cast<sockaddr const*>(&a), sizeof a) == 0) {
      return adopt(fd, name, path, secondEnd, capacity);
    }
    int const err = errno;
    ::close(fd);
    // A socket that refuses may be a listener between bind and listen, or one whose backlog is full: try
    // again until the time is up. No socket file at all is reported at once, so that a wrong path is not
    // mistaken for a late listener.
    if (err != ECONNREFUSED && err != EAGAIN && err != EINTR) {
      throw ErrnoException(err, "connect to " + path);
    }
    int const left = remainingMs(start, timeoutMs);
    if (left == 0) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(left < 0 ? 10 : std::min(left, 10)));
  }
}

SocketConnection::Listener::~Listener() {
  ::close(fd_);
  ::unlink(addressOf(path_).sun_path);
}

Ptr<SocketConnection> SocketConnection::Listener::accept(Name const& name, int timeoutMs, unsigned capacity) {
  auto const start = Clock::now();
  for (;;) {
    int const fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return adopt(fd, name, path_, firstEnd, capacity);
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
      throw ErrnoException(errno, "accept at " + path_);
    }
    int const left = remainingMs(start, timeoutMs);
    if (left == 0) return nullptr;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, left) < 0 && errno != EINTR) throw ErrnoException(errno, "poll at " + path_);
  }
}

Ptr<Entity::ZunNboAttrLogSa> SocketConnection::streamEntity(Ptr<Entity> const& e,
                                                            PtrInterface::NotifieeConst::Zun_BitSet flags) {
  return demuxer()->streamEntity(e, flags);
}

// Driving

int SocketConnection::fd() const { return transport_->fd(); }

unsigned SocketConnection::pendingOutputBytes() const { return transport_->queued(); }

SocketConnection::Closure SocketConnection::closure() const {
  if (framingLost_) return Closure::framingLost;
  return peerClosed_ || transport_->broken() ? Closure::peerClosed : Closure::open;
}

unsigned SocketConnection::flush() { return transport_->flush(); }

void SocketConnection::receive() {
  Ptr<NboAttrLog::In> const in = nboAttrLogIn();
  unsigned char dropped[16 * 1024];
  // An input closed after its framing was lost takes nothing more, but the peer's bytes are still read
  // and dropped: its end must be seen. An open one receives straight into the ring's free space, both
  // runs of it where it wraps.
  while (!peerClosed_ && (in->closed() || in->freeSpace() > 0)) {
    iovec parts[2] = {{dropped, sizeof dropped}, {nullptr, 0}};
    if (!in->closed()) {
      unsigned char* first;
      unsigned firstBytes, secondBytes;
      in->freeRuns(first, firstBytes, secondBytes);
      parts[0] = {first, firstBytes};
      parts[1] = {in->buffer(), secondBytes};
    }
    msghdr m{};
    m.msg_iov = parts;
    m.msg_iovlen = parts[1].iov_len ? 2 : 1;
    ssize_t const r = ::recvmsg(fd(), &m, MSG_DONTWAIT);
    if (r > 0) {
      if (!in->closed()) in->bytesWrittenIs(static_cast<unsigned>(r));
      // Less than there was room for: the socket held no more, and asking again would only hear so.
      if (static_cast<std::size_t>(r) < parts[0].iov_len + (m.msg_iovlen == 2 ? parts[1].iov_len : 0)) return;
    } else if (r == 0 || peerGone(errno)) {
      peerClosed_ = true;
      in->endOfInputIs(true);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return;
    } else if (errno != EINTR) {
      throw ErrnoException(errno, "recv from " + transport_->peerName());
    }
  }
}

unsigned SocketConnection::processInput() {
  try {
    return demuxer()->processInput();
  } catch (AttrLogFormatException const& e) {
    if (!nboAttrLogIn()->closed()) throw;  // the frame was skipped: go on
    // Nothing after the lost frame can be read: the connection is over, for the peer as well.
    framingLost_ = true;
    peerClosed_ = true;  // nothing more is read
    transport_->transportClose();
    Exception::IdBitArray ids = e.ids();
    ids.add(Exception::connectionClosedId);
    throw AttrLogFormatException(e.message(), ids);
  }
}

unsigned SocketConnection::drainOutput() {
  // Room is made first only when it lacks: otherwise what waits leaves with the walks' frames, in one send.
  if (!transport_->hasSufficientBuffer()) flush();
  if (!transport_->hasSufficientBuffer()) return 0;
  // While the socket keeps taking what the walks write, the flow-outs they made due are walked at once
  // rather than at the next poll: a streamed tree's next level is still in the caches, not displaced by
  // other connections' work. A service that wrote nothing ends it (what stays dirty waits on something
  // else), and so does a peer that stops reading.
  unsigned walks = 0;
  for (;;) {
    std::uint64_t const before = transport_->committed();
    unsigned const walked = demuxer()->serviceFlowOuts();
    walks += walked;
    flush();
    if (!walked || transport_->committed() == before || !transport_->hasSufficientBuffer()) return walks;
  }
}

unsigned SocketConnection::poll(int timeoutMs) {
  Ptr<SocketConnection> const keep = this;
  Ptr<NboAttrLog::In> const in = nboAttrLogIn();
  auto round = [&] {
    receive();
    unsigned handled = processInput();
    // The peer's last frame was whole: the input ends cleanly.
    if (peerClosed_ && !in->closed() && in->bufferedBytes() == 0) in->close();
    return handled + drainOutput();
  };
  unsigned const handled = round();
  if (handled || timeoutMs == 0) return handled;
  pollfd p{fd(), 0, 0};
  if (!peerClosed_ && (in->closed() || in->freeSpace() > 0)) p.events |= POLLIN;
  if (!transport_->broken() && pendingOutputBytes() > 0) p.events |= POLLOUT;
  if (!p.events) {  // nothing can arrive nor leave any more
    if (timeoutMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    return 0;
  }
  if (::poll(&p, 1, timeoutMs) < 0) {
    if (errno == EINTR) return 0;
    throw ErrnoException(errno, "poll");
  }
  return p.revents ? round() : 0;
}

}  // namespace Zun
