// Helpers of the attribute-log tests: the text of what a call threw, and the
// connection descriptor the stream adapters pass.
#pragma once

#include <Zun/Exception>
#include <Zun/NboAttrLog>

#include <string>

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
