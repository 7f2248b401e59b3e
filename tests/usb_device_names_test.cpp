// Which of the system's device announcements name a USB device of the
// scanner maker (vendor 16d1): udev's properties, Windows' interface links.
#include <gtest/gtest.h>

#include "platform/UsbDeviceNames.h"

namespace kt {
namespace {

constexpr std::uint16_t kVendor = 0x16D1;

struct UdevCase {
  const char* action;
  const char* product;
  const char* vendorId;
  bool matches;
};

TEST(UsbDeviceNames, UdevEventsOfTheVendorAreArrivalsAndRemovalsOnly) {
  const UdevCase cases[] = {
      {"add", "16d1/400/100", nullptr, true},
      {"remove", "16d1/400/100", nullptr, true},
      {"add", "16D1/400/0", nullptr, true},    // either case
      {"add", nullptr, "16d1", true},          // udev's property alone
      {"add", "1234/5678/0", "16d1", true},    // either property
      {"add", "16d1", nullptr, false},         // no slash: not the kernel's form
      {"add", "016d1/400/0", nullptr, false},  // five digits
      {"add", "6d1/400/0", nullptr, false},    // another vendor (0x06d1)
      {"add", "16d1x/400/0", nullptr, false},
      {"add", "/400/0", "", false},
      {"add", "1234/5678/0", "16d10", false},
      {"bind", "16d1/400/100", "16d1", false},  // no change in what is attached
      {"change", "16d1/400/100", "16d1", false},
      {nullptr, "16d1/400/100", "16d1", false},
      {"add", nullptr, nullptr, false},
  };
  for (const UdevCase& c : cases) {
    EXPECT_EQ(isUdevVendorEvent(c.action, c.product, c.vendorId, kVendor), c.matches)
        << (c.action ? c.action : "(null)") << " " << (c.product ? c.product : "(null)") << " "
        << (c.vendorId ? c.vendorId : "(null)");
  }
}

TEST(UsbDeviceNames, WindowsInterfaceLinksNameTheVendorInTheirVidField) {
  struct Case {
    const char16_t* link;
    bool matches;
  };
  const Case cases[] = {
      {u"\\\\?\\USB#VID_16D1&PID_0400#SN123#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", true},
      {u"\\\\?\\usb#vid_16d1&pid_0400#5&1a2b&0&3#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", true},
      {u"\\\\?\\USB#VID_16D2&PID_0400#SN#{guid}", false},
      {u"\\\\?\\USB#VID_16D&PID_0400#SN#{guid}", false},    // three digits
      {u"\\\\?\\USB#VID_16D10&PID_0400#SN#{guid}", false},  // five digits
      {u"\\\\?\\USB#VID_1234&PID_16D1#VID_16D1X#{guid}", false},
      {u"\\\\?\\USB#XVID_16D1&PID_0400#SN#{guid}", false},  // not a field of its own
      {u"\\\\?\\USB#VID_1234&PID_0400#SN&VID_16D1#{guid}", true},
      {u"VID_16D1", true},
      {u"VID_", false},
      {u"", false},
      {nullptr, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isWindowsVendorInterface(c.link, kVendor), c.matches) << static_cast<int>(c.matches);
  }
}

}  // namespace
}  // namespace kt
