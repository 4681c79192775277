// The heap functions libcurl is given: every block it lets go of is wiped
// first, so that the copies it makes of the password (the handle's, the
// connection's, the login's) leave nothing behind in freed memory.
#pragma once

#include <curl/curl.h>

#include <cstddef>

#include "base/failure.hpp"

namespace envoi::credentials {

// malloc, free, realloc, strdup and calloc over the C library's heap. A block
// from any of them may be released with free() too, and free() may release
// any block of the C library's heap.
//
// wipingFree overwrites the whole block (its usable size, not only what was
// asked for) with zeros, then frees it; null is ignored.
// wipingRealloc never grows or shrinks in place: it allocates a new block,
// copies what fits, and wipes and frees the old one. It returns null, and
// keeps the old block, when no memory is left; a null `block` allocates, and
// a `size` of 0 still gives a block of its own.
// The others fail as their C library counterparts do, with null.
void* wipingMalloc(std::size_t size) noexcept;
void wipingFree(void* block) noexcept;
void* wipingRealloc(void* block, std::size_t size) noexcept;
char* wipingStrdup(const char* text) noexcept;
void* wipingCalloc(std::size_t count, std::size_t size) noexcept;

// libcurl's global set-up (curl_global_init_mem with `flags`, CURL_GLOBAL_*)
// with the functions above. Once per process, before any other libcurl call,
// and on the thread that calls curl_global_cleanup. A failure, with
// libcurl's text for its code, when libcurl refused it: libcurl is then
// unusable, as it would free its copies of the password unwiped.
Result<void> initCurlWithWipingMemory(long flags);

}  // namespace envoi::credentials
