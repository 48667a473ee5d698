// What a refused generic-interface call raised, as "<kind>: <text>", so that
// a table of cases can say which refusal comes first.
#pragma once

#include <Zun/Exception>
#include <Zun/GenericIf>

#include <functional>
#include <string>

inline std::string refusal(std::function<void()> const& call) {
  try {
    call();
  } catch (Zun::GenericIfConstException const& e) {
    return std::string("const: ") + e.what();
  } catch (Zun::GenericIfBadIndexException const& e) {
    return std::string("bad index: ") + e.what();
  } catch (Zun::GenericIfTypeException const& e) {
    return std::string("type: ") + e.what();
  } catch (Zun::GenericIfOpNotSupportedException const& e) {
    return "not supported " + std::to_string(e.op()) + ": " + e.what();
  } catch (Zun::GenericIfUnknownArgException const& e) {
    return std::string("unknown arg: ") + e.what();
  } catch (Zun::GenericIfUnknownAttrException const& e) {
    return std::string("unknown attr: ") + e.what();
  } catch (Zun::RangeException const& e) {
    return std::string("range: ") + e.what();
  }
  return "no error";
}
