// The front end's mapping into the delivery settings.
#include "app/delivery_settings.hpp"

#include "app/driver.hpp"

namespace envoi::app {

delivery::MailSettings mailSettingsFrom(const SendOptions& options) {
  delivery::MailSettings settings;
  settings.sender = options.sender;
  settings.subject = options.subject;
  settings.attach = options.attach;
  settings.port = options.port;
  settings.secure = options.secure;
  settings.user = options.user;
  settings.direct = options.host.empty();
  settings.oneRecipient = splitList(options.recipient, kRecipientSeparators).size() == 1;
  return settings;
}

}  // namespace envoi::app
