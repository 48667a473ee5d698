// The Unix-domain socket transport over a socket pair: the far end writes the fuzz bytes straight
// into the socket, the near end (which holds a mirror of every streamed type) polls. The first
// byte chooses the ring's size (bit 1), whether frames arrive one by one or as many as fit
// (bit 2), and whether a frame delivered alone is cut in two sends with a poll between (bit 3). Besides the
// frame input's contract (stream_model.h): the peer's close is always seen.
#include <sys/socket.h>

#include <Zun/SocketConnection>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "stream_model.h"

namespace {

using namespace fuzz;

class SocketReceiver final : public Receiver {
 public:
  SocketReceiver(unsigned capacity, bool split) : split_(split) {
    auto [far, near] = Zun::SocketConnection::pair(uniqueName("fuzz.socket.far"), uniqueName("fuzz.socket.near"), capacity);
    far_ = far;
    near_ = near;
  }
  ~SocketReceiver() override {
    releaseMirrors(demuxer());
    far_ = nullptr;
    near_ = nullptr;
  }

  Zun::NboAttrLog::Demuxer& demuxer() override { return *near_->demuxer(); }
  Zun::NboAttrLog::In& in() override { return *near_->nboAttrLogIn(); }
  void deliver(ByteSpan bytes) override {
    Frame f;
    // One whole frame in two sends: its first half is only waited for.
    if (split_ && frameAt(bytes, in().capacity(), f) == Framing::whole && f.size == bytes.size()) {
      send(bytes.first(bytes.size() / 2));
      unsigned handled = 1;
      Error const error = errorOf([&] { handled = near_->poll(0); }, "the socket connection");
      check(error == Error::none && handled == 0, "half a frame was handled or refused");
      bytes = bytes.subspan(bytes.size() / 2);
    }
    send(bytes);
  }
  unsigned process() override { return near_->poll(0); }
  void peerEnds() override { far_ = nullptr; }
  std::size_t echoed() override {
    if (!far_) return near_->pendingOutputBytes();
    unsigned char byte;
    ssize_t const n = ::recv(far_->fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return (n > 0 ? n : 0) + near_->pendingOutputBytes();
  }

  // Ends the far side (when the bytes did not) and polls until the near side has seen it.
  void closeChecked() {
    far_ = nullptr;
    for (int i = 0; i < 100 && !(near_->peerClosed() && in().closed()); ++i) {
      errorOf([&] { near_->poll(1); }, "the socket connection");
    }
    check(near_->peerClosed(), "the peer's close was not seen");
    check(in().closed(), "the input stayed open after the peer's close");
    check(errorOf([&] { check(near_->poll(0) == 0, "a closed connection handled frames"); }, "the socket connection") ==
              Error::none,
          "a closed connection raised an error");
  }

 private:
  void send(ByteSpan bytes) {
    // A connection that lost its framing shut its socket: nothing more reaches it.
    if (near_->closure() == Zun::SocketConnection::Closure::framingLost) return;
    while (!bytes.empty()) {
      ssize_t const n = ::send(far_->fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      check(n > 0 || errno == EINTR, "the far end could not write");
      if (n > 0) bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
  }

  bool split_;
  Ptr<Zun::SocketConnection> far_;
  Ptr<Zun::SocketConnection> near_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  if (size == 0) return 0;
  SocketReceiver receiver(data[0] & 2 ? 4 * Zun::SocketConnection::defaultCapacity / 4 : 2 * Zun::NboAttrLog::maxFrameBytes,
                          data[0] & 8);
  makeMirrors(receiver);
  deliverChecked(receiver, ByteSpan(data + 1, size - 1), data[0] & 4);
  receiver.closeChecked();
  return 0;
}
