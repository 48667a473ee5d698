// An observer registered on an entity in one step, as the tests make them:
//
//   Ptr<Log> const log = observe(new Log, entity);  // registered, and told entity's changes
//   observe(fixtureObserver, entity);
#pragma once

#include <Zun/Ptr>

// o joins entity's observer list; o is returned.
template <class O, class E>
Zun::Ptr<O> observe(Zun::Ptr<O> const& o, E const& entity) {
  o->isRegisteredNotifieeIs(true);
  o->notifierIs(entity);
  return o;
}

template <class O, class E>
Zun::Ptr<O> observe(O* o, E const& entity) {
  return observe(Zun::Ptr<O>(o), entity);
}
