// From the command line's record to the delivery layer's settings.
#pragma once

#include "app/options.hpp"
#include "delivery/mail_settings.hpp"

namespace envoi::app {

// The fields of `options` that every submission of the run reads. The
// recipient list, body path, host and password are the driver's business.
delivery::MailSettings mailSettingsFrom(const SendOptions& options);

}  // namespace envoi::app
