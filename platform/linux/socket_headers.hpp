// The headers of the socket and address calls on Linux (platform/socket_api.hpp).
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
