#!/usr/bin/env python3
"""Ed25519 by Python's cryptography package: the independent side of the signature tests.

  sign SEED_HEX FILE             prints "PUBLIC_B64 SIGNATURE_B64" for FILE's bytes
  verify PUBLIC_B64 FILE SIGFILE exit 0 when SIGFILE (one Base64 line) verifies FILE
  public-of PEMFILE              prints the Base64 public key of a PEM private key
  private-pem SEED_HEX           prints the PEM (PKCS #8) private key of that seed
  other-pem                      prints the PEM private key of a P-256 key (not Ed25519)
  statement SEED_HEX FILE ROLE SCOPE EDITION [EXPIRES]
                                 prints a signed statement about FILE's bytes
  check-statement PUBLIC_B64 FILE SIGFILE ROLE SCOPE
                                 exit 0 when SIGFILE is a statement about FILE in ROLE and
                                 SCOPE that verifies; prints its edition
  certificate SIGNING_B64 KEY_EDITION MAX_VALIDITY EXPIRES ROOT_SEED_HEX...
                                 prints a key certificate signed by each root ("-" for an
                                 absent max-validity or expires)
  check-certificate CERTFILE ROOT_PUBLIC_B64...
                                 exit 0 when every root given signed CERTFILE; prints the
                                 signing key and key edition
"""

import base64
import hashlib
import sys

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.ed25519 import (
    Ed25519PrivateKey,
    Ed25519PublicKey,
)

RAW = serialization.Encoding.Raw
RAW_PUBLIC = serialization.PublicFormat.Raw


def b64(data):
    return base64.b64encode(data).decode()


def private_pem(key):
    return key.private_bytes(
        serialization.Encoding.PEM,
        serialization.PrivateFormat.PKCS8,
        serialization.NoEncryption(),
    ).decode()


HEADER = b"orben-statement 1\n"


def statement_body(data, role, scope, edition, expires):
    body = HEADER + b"role %s\nscope %s\nedition %s\n" % (
        role.encode(), scope.encode(), edition.encode())
    if expires:
        body += b"expires %s\n" % expires.encode()
    return body + b"sha256 %s\n" % hashlib.sha256(data).hexdigest().encode()


def check_statement(key, data, text, role, scope):
    """The edition when `text` is a statement about `data` in role and scope, else None."""
    marker = text.rfind(b"\nsignature ")
    if marker < 0 or not text.startswith(HEADER) or not text.endswith(b"\n"):
        return None
    body = text[: marker + 1]
    key.verify(base64.b64decode(text[marker + 11 : -1], validate=True), body)
    fields = dict(line.split(" ", 1) for line in body.decode("ascii").splitlines()[1:])
    if fields.get("sha256") != hashlib.sha256(data).hexdigest():
        return None
    if fields.get("role") != role or fields.get("scope") != scope:
        return None
    return fields["edition"]


CERTIFICATE_HEADER = b"orben-key-certificate 1\n"


def certificate(signing_key, key_edition, max_validity, expires, root_seeds):
    body = CERTIFICATE_HEADER + b"role signing-key\nkey %s\nkey-edition %s\n" % (
        signing_key.encode(), key_edition.encode())
    if max_validity != "-":
        body += b"max-validity %s\n" % max_validity.encode()
    if expires != "-":
        body += b"expires %s\n" % expires.encode()
    lines = []
    for seed in root_seeds:
        root = Ed25519PrivateKey.from_private_bytes(bytes.fromhex(seed))
        public = b64(root.public_key().public_bytes(RAW, RAW_PUBLIC))
        lines.append("root-signature %s %s\n" % (public, b64(root.sign(body))))
    return body + "".join(sorted(lines)).encode()


def check_certificate(text, roots):
    """The signing key and key edition when every root in `roots` signed `text`."""
    marker = text.find(b"\nroot-signature ")
    if marker < 0 or not text.startswith(CERTIFICATE_HEADER):
        return None
    body = text[: marker + 1]
    signatures = {}
    for line in text[marker + 1 :].decode("ascii").splitlines():
        _, public, signature = line.split(" ")
        signatures[public] = signature
    for root in roots:
        key = Ed25519PublicKey.from_public_bytes(base64.b64decode(root, validate=True))
        key.verify(base64.b64decode(signatures[root], validate=True), body)
    fields = dict(line.split(" ", 1) for line in body.decode("ascii").splitlines()[1:])
    if fields.get("role") != "signing-key":
        return None
    return fields["key"], fields["key-edition"]


def main(args):
    command = args[0]
    if command == "sign":
        key = Ed25519PrivateKey.from_private_bytes(bytes.fromhex(args[1]))
        with open(args[2], "rb") as f:
            data = f.read()
        print(b64(key.public_key().public_bytes(RAW, RAW_PUBLIC)), b64(key.sign(data)))
    elif command == "verify":
        key = Ed25519PublicKey.from_public_bytes(base64.b64decode(args[1], validate=True))
        with open(args[2], "rb") as f:
            data = f.read()
        with open(args[3], "rb") as f:
            lines = f.read().decode("ascii").splitlines()
        if len(lines) != 1:
            print("not one line", file=sys.stderr)
            return 1
        try:
            key.verify(base64.b64decode(lines[0], validate=True), data)
        except InvalidSignature:
            print("signature does not verify", file=sys.stderr)
            return 1
    elif command == "statement":
        key = Ed25519PrivateKey.from_private_bytes(bytes.fromhex(args[1]))
        with open(args[2], "rb") as f:
            data = f.read()
        body = statement_body(data, args[3], args[4], args[5], args[6] if len(args) > 6 else "")
        sys.stdout.write((body + b"signature %s\n" % b64(key.sign(body)).encode()).decode())
    elif command == "check-statement":
        key = Ed25519PublicKey.from_public_bytes(base64.b64decode(args[1], validate=True))
        with open(args[2], "rb") as f:
            data = f.read()
        with open(args[3], "rb") as f:
            text = f.read()
        try:
            edition = check_statement(key, data, text, args[4], args[5])
        except InvalidSignature:
            print("signature does not verify", file=sys.stderr)
            return 1
        if edition is None:
            print("not a statement about this file in this role and scope", file=sys.stderr)
            return 1
        print(edition)
    elif command == "certificate":
        sys.stdout.write(certificate(args[1], args[2], args[3], args[4], args[5:]).decode())
    elif command == "check-certificate":
        with open(args[1], "rb") as f:
            text = f.read()
        try:
            found = check_certificate(text, args[2:])
        except (InvalidSignature, KeyError):
            print("a root's signature is missing or does not verify", file=sys.stderr)
            return 1
        if found is None:
            print("not a key certificate", file=sys.stderr)
            return 1
        print(*found)
    elif command == "public-of":
        with open(args[1], "rb") as f:
            key = serialization.load_pem_private_key(f.read(), None)
        print(b64(key.public_key().public_bytes(RAW, RAW_PUBLIC)))
    elif command == "private-pem":
        sys.stdout.write(private_pem(Ed25519PrivateKey.from_private_bytes(bytes.fromhex(args[1]))))
    elif command == "other-pem":
        sys.stdout.write(private_pem(ec.generate_private_key(ec.SECP256R1())))
    else:
        print("unknown command " + command, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
