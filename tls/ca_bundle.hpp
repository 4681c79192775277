// A file of trusted certificates (PEM, as a CA bundle is), read once and
// decoded certificate by certificate as chains ask for their issuers.
// Decoding a certificate decodes its public key, and a system bundle holds
// well over a hundred of them, while a chain needs one or two: decoding them
// all would cost every TLS run more than the rest of its setup.
#pragma once

#include <openssl/x509_vfy.h>

#include <string>

#include "base/failure.hpp"

namespace envoi::tls {

// Adds to `store` a lookup that finds the certificates of the PEM file at
// `path` by subject, each decoded and added to the store when a chain first
// asks for its subject. The file is read now: each certificate's elements,
// all of them, with definite or indefinite lengths as OpenSSL's DER reading
// takes them, and its subject decoded; CRLs in it go into the store at once.
// A file the index does not take whole (it cannot be read, a block is no
// PEM, a certificate's elements do not read or its subject does not decode,
// a private key, a CRL that does not decode, PEM headers, no
// certificate or CRL at all) is loaded by OpenSSL itself instead, every
// certificate decoded now, and trusted or refused as that loading says.
//
// The one difference from that loading: a certificate whose elements all
// read and whose subject decodes, but whose content does not decode as a
// certificate (a field of the wrong type, a key that does not read), is
// passed over when a chain asks for its subject, where OpenSSL refuses the
// whole file. Telling them apart at load would mean decoding every
// certificate, the cost the index exists to save.
//
// A failure, its error "error setting certificate file: <path>", when the
// file is refused.
Result<void> addBundleLookup(X509_STORE* store, const std::string& path);

}  // namespace envoi::tls
