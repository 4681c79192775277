// What the machine tells about itself: its name, random bytes, local time.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

namespace envoi::platform {

// The machine's own name: gethostname() on Linux; the fully qualified DNS
// name (GetComputerNameExA) on Windows. Empty when it has none.
std::string hostName();

// Fills `data` with up to `size` random bytes from the system's generator
// and returns how many it gave (fewer only when the generator failed).
std::size_t randomBytes(char* data, std::size_t size) noexcept;

// The local time at `when`, and in `utcOffset` its distance from UTC in
// seconds, east positive.
std::tm localTime(std::time_t when, long& utcOffset) noexcept;

}  // namespace envoi::platform
