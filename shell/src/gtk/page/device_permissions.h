#pragma once
// Which page may use the camera, the microphone and the location, as plain values: the origins a
// window names may ask, and the user's answer for each device holds until the program ends;
// every other origin is refused without a word.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace shell::gtk {

enum class Device : std::uint8_t { camera = 1, microphone = 2, location = 4 };

// The devices one request asks for (a call may want camera and microphone at once).
class Devices {
 public:
  Devices() = default;
  // NOLINTNEXTLINE(google-explicit-constructor): a single device is a set of one
  Devices(Device device) : bits_(static_cast<std::uint8_t>(device)) {}
  [[nodiscard]] Devices with(Device device) const {
    Devices more = *this;
    more.bits_ = static_cast<std::uint8_t>(bits_ | static_cast<std::uint8_t>(device));
    return more;
  }
  [[nodiscard]] bool has(Device device) const {
    return (bits_ & static_cast<std::uint8_t>(device)) != 0;
  }
  [[nodiscard]] bool empty() const { return bits_ == 0; }
  bool operator==(const Devices&) const = default;

 private:
  std::uint8_t bits_ = 0;
};

enum class DeviceAnswer { allow, deny };
enum class DeviceStep { ask_the_user, allow, deny };

// The user's answers so far, per device.
class DeviceMemory {
 public:
  void remember(Devices devices, DeviceAnswer answer);
  // The answer for all of `devices`: one refused is a refusal; any never answered: none.
  [[nodiscard]] DeviceStep recall(Devices devices) const;

 private:
  std::map<Device, DeviceAnswer> answers_;
};

// `page_origin` is the serialised origin of the page that asks (empty for an opaque one),
// `allowed` those of the origins that may ask at all.
[[nodiscard]] DeviceStep decide_device_request(std::string_view page_origin,
                                               const std::set<std::string, std::less<>>& allowed,
                                               Devices asked, const DeviceMemory& memory);

// "Vantrel wants to use your camera and microphone".
[[nodiscard]] std::string device_question(std::string_view product_name, Devices asked);

}  // namespace shell::gtk
