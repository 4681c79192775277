// From the command line's record to the delivery layer's settings.
#include "app/delivery_settings.hpp"

#include <gtest/gtest.h>

namespace envoi::app {
namespace {

// An attachment from a pipe or device can be read only once, so it is streamed
// straight into the message only when the run has exactly one submission:
// oneRecipient must count the addresses as the driver will send to them (either
// separator, blanks trimmed, empty entries dropped, repeats kept).
TEST(MailSettingsFrom, OneRecipientExactlyWhenTheListHoldsOneAddress) {
  const struct {
    const char* list;
    bool one;
  } cases[] = {
      {"a@x", true},      {"a@x;", true},     {" a@x , ", true},  {";, a@x ;,", true},
      {"a@x;b@x", false}, {"a@x,b@x", false}, {"a@x;a@x", false}, {";;", false},
      {"", false},        {" , ; ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    SendOptions options;
    options.recipient = c.list;
    EXPECT_EQ(mailSettingsFrom(options).oneRecipient, c.one);
  }
}

}  // namespace
}  // namespace envoi::app
