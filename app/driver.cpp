// The run driver and its text helpers.
#include "app/driver.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <stdexcept>

namespace envoi::app {
namespace {

constexpr const char* kWhitespace = " \t\r\n";

// Closes a POSIX descriptor on every path out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string trimWhitespace(const std::string& text) {
  const auto first = text.find_first_not_of(kWhitespace);
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(kWhitespace);
  return text.substr(first, last - first + 1);
}

std::vector<std::string> splitList(const std::string& text, const std::string& delimiters) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t end = delimiters.empty() ? std::string::npos : text.find_first_of(delimiters, start);
    if (end == std::string::npos) end = text.size();
    std::string piece = trimWhitespace(text.substr(start, end - start));
    if (!piece.empty()) pieces.push_back(std::move(piece));
    if (end >= text.size()) return pieces;
    start = end + 1;
  }
}

std::string readWholeFile(const std::string& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) throw std::runtime_error("Cannot open file: " + path);
  std::string content;
  char block[65536];
  while (true) {
    const ssize_t got = ::read(file.get(), block, sizeof block);
    if (got == 0) return content;
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("Cannot read file: " + path);
    }
    content.append(block, static_cast<std::size_t>(got));
  }
}

std::string formatSummary(const std::vector<std::string>& succeeded,
                          const std::vector<DeliveryFailure>& failed) {
  std::string summary;
  if (!succeeded.empty()) {
    summary += "Succeeded: ";
    for (std::size_t i = 0; i < succeeded.size(); ++i) {
      if (i > 0) summary += "; ";
      summary += succeeded[i];
    }
    summary += "\n";
  }
  if (!failed.empty()) {
    summary += "Failed: ";
    for (std::size_t i = 0; i < failed.size(); ++i) {
      if (i > 0) summary += "; ";
      summary += failed[i].recipient + " -> '" + failed[i].message + "'";
    }
    summary += "\n";
  }
  return summary;
}

int runEnvoi(int argc, const char* const* argv, const Seams& seams, std::ostream& out,
             std::ostream& err) {
  SendOptions options;
  if (!parseArguments(argc, argv, options, err)) {
    out << "Failed: Invalid Arguments\n" << std::flush;
    return 1;
  }

  seams.initLibrary();

  std::string body;
  if (!options.body.empty()) {
    try {
      body = readWholeFile(options.body);
    } catch (const std::exception& e) {
      out << "Failed: " << e.what() << "\n" << std::flush;
      seams.releaseLibrary();
      return 1;
    }
  }

  std::string password = seams.decodePassword(options.password);
  if (password.empty() && !options.password.empty()) password = options.password;

  const SendFunction sendMail = seams.startMailer(options, body, password);
  const std::vector<std::string> recipients = splitList(options.recipient, ";,");
  std::vector<std::string> succeeded;
  std::vector<DeliveryFailure> failed;
  for (const std::string& recipient : recipients) {
    try {
      const std::vector<std::string> servers = options.host.empty()
                                                   ? seams.lookupMailExchangers(recipient)
                                                   : std::vector<std::string>{options.host};
      std::string error;
      if (sendMail(recipient, servers, error)) {
        succeeded.push_back(recipient);
      } else {
        failed.push_back(DeliveryFailure{recipient, std::move(error)});
      }
    } catch (const std::exception& e) {
      failed.push_back(DeliveryFailure{recipient, e.what()});
    }
  }

  out << formatSummary(succeeded, failed) << std::flush;
  seams.releaseLibrary();
  return failed.empty() ? 0 : 1;
}

}  // namespace envoi::app
