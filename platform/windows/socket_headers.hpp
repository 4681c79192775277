// The headers of the socket and address calls on Windows
// (platform/socket_api.hpp): Winsock's.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
