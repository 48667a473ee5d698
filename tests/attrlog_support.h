// Helpers of the attribute-log tests: the text of what a call threw, the
// connection descriptor the stream adapters pass, and the frames waiting in an
// input.
#pragma once

#include <Zun/Demuxer>
#include <Zun/Exception>
#include <Zun/NboAttrLog>
#include <Zun/StreamAdapter>

#include <string>
#include <vector>

// The message of the Zun::Exception that f threw, or "no error".
inline std::string errorOf(auto&& f) {
  try {
    f();
  } catch (Zun::Exception const& e) {
    return e.what();
  }
  return "no error";
}

inline Zun::ConnectDesc emptyDesc() {
  return Zun::ConnectDesc(Zun::EntityUriPath(Zun::String8("")), Zun::EntityUriPath(Zun::String8("")));
}

// The four bytes at `at` of a frame, as the writers lay a number out.
inline unsigned frameU32(std::vector<unsigned char> const& frame, unsigned at) {
  return unsigned{frame[at]} << 24 | unsigned{frame[at + 1]} << 16 | unsigned{frame[at + 2]} << 8 | frame[at + 3];
}

// The whole frames waiting in an input, each as its bytes, read without consuming them.
inline std::vector<std::vector<unsigned char>> pendingFrameBytes(Zun::Ptr<Zun::NboAttrLog::In> const& in) {
  unsigned char const* const ring = in->buffer();
  unsigned const size = in->bufferEnd();
  unsigned const start = in->readPosition();
  std::vector<std::vector<unsigned char>> frames;
  for (unsigned at = 0; at + Zun::NboAttrLog::frameOverhead <= in->bufferedBytes();) {
    std::vector<unsigned char> head;
    for (unsigned i = 0; i < Zun::NboAttrLog::frameOverhead; ++i) head.push_back(ring[(start + at + i) % size]);
    unsigned const length = frameU32(head, Zun::NboAttrLog::headerBytes) + Zun::NboAttrLog::frameOverhead;
    std::vector<unsigned char> frame;
    for (unsigned i = 0; i < length; ++i) frame.push_back(ring[(start + at + i) % size]);
    frames.push_back(std::move(frame));
    at += length;
  }
  return frames;
}

// Services a's flow-outs and receives on b, round after round, until a round sends nothing and
// settled() holds; what b received, as read(b's input) decodes each round's frames, in order.
template <class Read, class Settled>
auto relayFrames(Zun::Connection& a, Zun::Connection& b, Read read, Settled settled, unsigned rounds = 1000) {
  decltype(read(b.nboAttrLogIn())) all;
  for (unsigned i = 0; i < rounds; ++i) {
    a.demuxer()->serviceFlowOuts();
    auto const now = read(b.nboAttrLogIn());
    all.insert(all.end(), now.begin(), now.end());
    b.demuxer()->processInput();
    if (now.empty() && settled()) break;
  }
  return all;
}
