// The frame input of a connection that holds a mirror of every streamed type. The first byte
// chooses the ring's size (bits 0-1), whether frames arrive one by one or as many as fit (bit 2)
// and whether the mirrors' adapters hold their entities weakly (bit 3); the rest is what the peer
// sends. The contract is checked after every call
// (stream_model.h).
#include <cstddef>
#include <cstdint>

#include "stream_model.h"

namespace {

using namespace fuzz;

class PipeReceiver final : public Receiver {
 public:
  explicit PipeReceiver(unsigned capacity)
      : out_(new RecordingOut),
        connection_(new Zun::Connection(uniqueName("fuzz.frames"), out_, new Zun::NboAttrLog::In(capacity))) {}
  ~PipeReceiver() override {
    releaseMirrors(demuxer());
    connection_->demuxer()->close();
  }

  Zun::NboAttrLog::Demuxer& demuxer() override { return *connection_->demuxer(); }
  Zun::NboAttrLog::In& in() override { return *connection_->nboAttrLogIn(); }
  void deliver(ByteSpan bytes) override { in().bytesEnq(bytes.data(), static_cast<unsigned>(bytes.size())); }
  unsigned process() override {
    unsigned const handled = demuxer().processInput();
    demuxer().serviceFlowOuts();
    return handled;
  }
  void peerEnds() override { in().endOfInputIs(true); }
  std::size_t echoed() override { return out_->sent.size(); }

 private:
  Ptr<RecordingOut> out_;
  Ptr<Zun::Connection> connection_;
};

constexpr unsigned capacities[] = {256, 1024, 8192, 65536};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  if (size == 0) return 0;
  PipeReceiver receiver(capacities[data[0] & 3]);
  if (data[0] & 8) receiver.demuxer().mirrorFlagsIs(Zun::streamFlag::enabled | Zun::streamFlag::weak);
  makeMirrors(receiver);
  deliverChecked(receiver, ByteSpan(data + 1, size - 1), data[0] & 4);
  return 0;
}
