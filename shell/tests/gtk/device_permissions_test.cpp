#include "gtk/page/device_permissions.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using shell::gtk::decide_device_request;
using shell::gtk::Device;
using shell::gtk::DeviceAnswer;
using shell::gtk::DeviceMemory;
using shell::gtk::Devices;
using shell::gtk::DeviceStep;

const Devices kCameraAndMicrophone = Devices(Device::camera).with(Device::microphone);
const std::set<std::string, std::less<>> kAllowed{"https://app.example", "http://127.0.0.1:8765"};

TEST(DevicePermissions, OnlyTheNamedOriginsMayAskAndOnlyThemAreRemembered) {
  DeviceMemory yes;
  yes.remember(Device::location, DeviceAnswer::allow);
  struct Case {
    const char* origin;
    const DeviceMemory* memory;
    DeviceStep expected;
  };
  const DeviceMemory none;
  const Case cases[] = {
      {"https://app.example", &none, DeviceStep::ask_the_user},
      {"http://127.0.0.1:8765", &none, DeviceStep::ask_the_user},
      {"https://app.example", &yes, DeviceStep::allow},
      // Near misses of a named origin are other origins: no prompt, and no remembered yes.
      {"http://app.example", &yes, DeviceStep::deny},
      {"https://app.example:444", &yes, DeviceStep::deny},
      {"https://sub.app.example", &yes, DeviceStep::deny},
      {"http://localhost:8765", &yes, DeviceStep::deny},
      {"http://127.0.0.1:8766", &none, DeviceStep::deny},
      {"", &yes, DeviceStep::deny},  // an opaque origin (data:, a sandboxed page)
      {"null", &yes, DeviceStep::deny},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decide_device_request(c.origin, kAllowed, Device::location, *c.memory), c.expected)
        << c.origin;
  EXPECT_EQ(decide_device_request("https://app.example", {}, Device::location, yes),
            DeviceStep::deny)
      << "no origins named: nobody may ask";
  EXPECT_EQ(decide_device_request("https://app.example", kAllowed, Devices(), none),
            DeviceStep::deny)
      << "a request for no device of these (the screen)";
}

TEST(DevicePermissions, EachDeviceKeepsItsOwnAnswer) {
  DeviceMemory memory;
  memory.remember(Device::camera, DeviceAnswer::allow);
  EXPECT_EQ(memory.recall(Device::camera), DeviceStep::allow);
  EXPECT_EQ(memory.recall(Device::microphone), DeviceStep::ask_the_user);
  EXPECT_EQ(memory.recall(kCameraAndMicrophone), DeviceStep::ask_the_user)
      << "a yes for the camera is none for the microphone";
  EXPECT_EQ(memory.recall(Device::location), DeviceStep::ask_the_user);

  memory.remember(Device::microphone, DeviceAnswer::deny);
  EXPECT_EQ(memory.recall(kCameraAndMicrophone), DeviceStep::deny) << "one no refuses both";
  EXPECT_EQ(memory.recall(Device::camera), DeviceStep::allow);

  // An answer to a joint request holds for each of its devices, and a later one replaces it.
  memory.remember(kCameraAndMicrophone, DeviceAnswer::allow);
  EXPECT_EQ(memory.recall(Device::microphone), DeviceStep::allow);
  memory.remember(Device::camera, DeviceAnswer::deny);
  EXPECT_EQ(memory.recall(kCameraAndMicrophone), DeviceStep::deny);
  EXPECT_EQ(memory.recall(Device::location), DeviceStep::ask_the_user);
}

TEST(DevicePermissions, TheQuestionNamesWhatIsAsked) {
  struct Case {
    Devices asked;
    const char* expected;
  };
  const Case cases[] = {
      {kCameraAndMicrophone, "Vantrel wants to use your camera and microphone"},
      {Device::camera, "Vantrel wants to use your camera"},
      {Device::microphone, "Vantrel wants to use your microphone"},
      {Device::location, "Vantrel wants to use your location"},
      {kCameraAndMicrophone.with(Device::location),
       "Vantrel wants to use your camera, microphone and location"},
      {Devices(), ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shell::gtk::device_question("Vantrel", c.asked), c.expected);
  EXPECT_EQ(shell::gtk::device_question("Probe", Device::location),
            "Probe wants to use your location");
}

}  // namespace
