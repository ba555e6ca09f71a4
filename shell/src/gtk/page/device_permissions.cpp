/*
 * Answers a page's device request from two sources: the set of allowed origins, checked first, and
 * the answers remembered per device. A result of ask_the_user means that neither settles it; an
 * answer passed to remember() then decides later requests for those devices.
 */
#include "gtk/page/device_permissions.h"

#include <array>
#include <vector>

namespace shell::gtk {
namespace {

constexpr std::array<Device, 3> kDevices{Device::camera, Device::microphone, Device::location};

}  // namespace

void DeviceMemory::remember(Devices devices, DeviceAnswer answer) {
  // A later answer replaces the earlier one for the same device; devices outside the set keep
  // theirs.
  for (Device device : kDevices)
    if (devices.has(device)) answers_[device] = answer;
}

DeviceStep DeviceMemory::recall(Devices devices) const {
  if (devices.empty()) return DeviceStep::deny;
  bool all_answered = true;
  // A missing answer does not end the loop, since a later device may be refused: camera unanswered
  // and location denied gives deny, not a question.
  for (Device device : kDevices) {
    if (!devices.has(device)) continue;
    auto found = answers_.find(device);
    if (found == answers_.end())
      all_answered = false;
    else if (found->second == DeviceAnswer::deny)
      return DeviceStep::deny;
  }
  return all_answered ? DeviceStep::allow : DeviceStep::ask_the_user;
}

DeviceStep decide_device_request(std::string_view page_origin,
                                 const std::set<std::string, std::less<>>& allowed, Devices asked,
                                 const DeviceMemory& memory) {
  if (page_origin.empty() || !allowed.contains(page_origin)) return DeviceStep::deny;
  return memory.recall(asked);
}

std::string device_question(std::string_view product_name, Devices asked) {
  std::vector<std::string_view> names;
  if (asked.has(Device::camera)) names.emplace_back("camera");
  if (asked.has(Device::microphone)) names.emplace_back("microphone");
  if (asked.has(Device::location)) names.emplace_back("location");
  std::string text = std::string(product_name) + " wants to use your ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    // With three names, i = 1 gets the comma and i = 2 the "and".
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return names.empty() ? std::string() : text;
}

}  // namespace shell::gtk
