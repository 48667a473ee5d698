// The baselines of the setters through a library boundary: a compare and a store defined out of
// line in a shared library of their own (libbench_bare.so), called as a generated setter is
// called in libVarnel.so.0.
#pragma once

namespace bare {

struct __attribute__((visibility("default"))) Entity {
  bool master = false;
  // Compare and return when equal, else store; no notification.
  void masterIs(bool v);
};

}  // namespace bare
