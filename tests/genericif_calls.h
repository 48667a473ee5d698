// The generic-interface calls the units' table tests make: argument lists, built-in values, the text
// form of a result, what an operation threw, and a table of operations with what each must give.
#pragma once

#include <Zun/Builtin>
#include <Zun/Exception>
#include <Zun/GenericIf>

#include <gtest/gtest.h>

#include "varnel_refusal.h"

#include <exception>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace gi {

// What f threw, as refusal() gives it; a standard exception as "std <what>".
inline std::string thrown(auto&& f) {
  try {
    return refusal(f);
  } catch (std::exception const& e) {
    return std::string("std ") + e.what();
  }
}

inline Zun::Ptr<Zun::GenericIf> list(std::vector<Zun::Ptr<Zun::GenericIf>> const& entries) {
  Zun::GenericIf::List l;
  for (auto const& e : entries) l.enq(e);
  return Zun::GenericIf::List_::listIs(l);
}

template <class T>
Zun::Ptr<Zun::GenericIf> builtin(T v) {
  return Zun::builtinGenericIf(std::move(v), false);
}

// The text form of what an operation returned; "null" for none.
inline std::string strep(Zun::Ptr<Zun::GenericIf> const& g) { return g ? g->strRep().stdString() : "null"; }

// One generic-interface operation and what it must give: its result's text form, or what it threw.
struct OpCase {
  Zun::Ptr<Zun::GenericIf> target;
  Zun::AttributeId id;
  unsigned op;
  Zun::Ptr<Zun::GenericIf> index, value;
  std::string result;
};

inline void expectOps(std::initializer_list<OpCase> cases) {
  for (OpCase const& k : cases) {
    std::string result;
    std::string const error = thrown([&] { result = strep(k.target->attributeOp({k.id, k.op}, k.index, k.value)); });
    EXPECT_EQ(error == "no error" ? result : error, k.result) << "attribute " << k.id << ", operation " << k.op;
  }
}

}  // namespace gi
