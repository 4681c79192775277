// The message as every recipient of a run gets it, made once per run: its
// header lines (with a Date and a Message-ID of their own for each
// recipient) and its body text with the form it travels in.
#pragma once

#include <string>
#include <vector>

#include "delivery/mail_settings.hpp"
#include "delivery/message/body_form.hpp"

namespace envoi::delivery {

// The message's header lines in order: Subject (only when there is one, as
// encodeSubject gives it: folded or encoded), From, To, Date, Message-ID.
// The domains of the sender (From) and of the recipient (To) go in their
// ASCII form (withAsciiDomain); everything else as it is given.
std::vector<std::string> buildHeaderLines(const MailSettings& settings,
                                          const std::string& recipient, const std::string& date,
                                          const std::string& messageId);

class MessageTemplate {
 public:
  // `bodyText` is the whole body file (empty without one), taken over;
  // every Message-ID ends in `messageIdDomain`.
  MessageTemplate(const MailSettings& settings, std::string bodyText, std::string messageIdDomain);

  // The header lines for `recipient`, dated now, with a new Message-ID.
  std::vector<std::string> headerLines(const std::string& recipient) const;

  const std::string& bodyText() const noexcept { return bodyText_; }
  const BodyForm& bodyForm() const noexcept { return bodyForm_; }

 private:
  MailSettings settings_;
  std::string bodyText_;
  BodyForm bodyForm_;
  std::string messageIdDomain_;
};

}  // namespace envoi::delivery
