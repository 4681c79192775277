// A file of trusted certificates (PEM, as a CA bundle is), read once and
// decoded certificate by certificate as chains ask for their issuers. Decoding
// a certificate decodes its public key, and a system bundle holds some 140 of
// them: decoding them all took 13 ms of every TLS run, while a chain needs one
// or two.
#pragma once

#include <openssl/x509_vfy.h>

#include <string>

namespace envoi::platform {

// Adds to `store` a lookup that finds the certificates of the PEM file at
// `path` by subject, each decoded and added to the store when a chain first
// asks for its subject. The file is read and its subjects indexed now. CRLs
// in it go into the store at once. Returns false, with `reason` set, when the
// file cannot be read, holds a block that does not decode, or holds no
// certificate or CRL at all (as OpenSSL's own loading fails then).
bool addBundleLookup(X509_STORE* store, const std::string& path, std::string& reason);

}  // namespace envoi::platform
