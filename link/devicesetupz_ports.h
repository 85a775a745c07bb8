// What each platform's port discovery gives the portable part: the present
// ports, one friendly name after another, in listing order.
#pragma once

#include <string>
#include <type_traits>

namespace Devicesetupz {

// A borrowed callable taking each friendly name (which it may move from) and
// returning true to end the listing. It allocates nothing, because the
// listing runs at every tick of the port scan; the callable must outlive the
// call it is passed to.
class PortVisitor {
 public:
  template <typename F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, PortVisitor>)
      PortVisitor(F&& visit)  // implicit: a lambda passes as a visitor
      : visit_(const_cast<void*>(static_cast<const void*>(&visit))),
        call_([](void* object, std::string& friendly_name) {
          return static_cast<bool>((*static_cast<std::remove_reference_t<F>*>(object))(friendly_name));
        }) {}

  bool operator()(std::string& friendly_name) const { return call_(visit_, friendly_name); }

 private:
  void* visit_;
  bool (*call_)(void*, std::string&);
};

// Platform back end: calls `visit` with the friendly name of every present
// port in listing order until it returns true; true when it did.
bool VisitPresentPorts(PortVisitor visit);

}  // namespace Devicesetupz
