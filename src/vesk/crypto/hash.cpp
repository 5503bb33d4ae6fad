/*
 * Computes digests by feeding bytes into an OpenSSL context that the hasher owns. The one-shot
 * functions run a temporary hasher through the same update and digest steps, so both routes give
 * the same bytes.
 */
#include "vesk/crypto/hash.h"

#include <openssl/evp.h>

#include <climits>

#include "vesk/crypto/message_digest.h"
#include "vesk/crypto/openssl_error.h"

namespace vesk::crypto {

namespace {

std::string digest_of(HashAlgorithm algorithm, std::string_view data) {
  return Hasher(algorithm).update(data).digest();
}

}  // namespace

void Hasher::CtxFree::operator()(EVP_MD_CTX* ctx) const {
  EVP_MD_CTX_free(ctx);
}

Hasher::Hasher(HashAlgorithm algorithm) : ctx_(EVP_MD_CTX_new()) {
  // Throwing here leaks nothing, since ctx_ is already constructed and releases what it holds.
  if (!ctx_) raise_openssl_error("EVP_MD_CTX_new");
  if (EVP_DigestInit_ex(ctx_.get(), message_digest(algorithm), nullptr) != 1) {
    raise_openssl_error("EVP_DigestInit_ex");
  }
}

Hasher& Hasher::update(std::string_view data) {
  if (EVP_DigestUpdate(ctx_.get(), data.data(), data.size()) != 1) {
    raise_openssl_error("EVP_DigestUpdate");
  }
  return *this;
}

std::string Hasher::digest() const {
  // Finish a copy so that this context can take more data.
  std::unique_ptr<EVP_MD_CTX, CtxFree> copy(EVP_MD_CTX_new());
  if (!copy || EVP_MD_CTX_copy_ex(copy.get(), ctx_.get()) != 1) {
    raise_openssl_error("EVP_MD_CTX_copy_ex");
  }
  // The buffer starts at the largest size OpenSSL may write and is cut to the real one afterwards:
  // 16 bytes for MD5, 20 for SHA-1, 32 for SHA-256.
  std::string out(EVP_MAX_MD_SIZE, '\0');
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(copy.get(), reinterpret_cast<unsigned char*>(out.data()), &size) != 1) {
    raise_openssl_error("EVP_DigestFinal_ex");
  }
  out.resize(size);
  return out;
}

std::string Hasher::hexdigest() const {
  return to_hex(digest());
}

size_t Hasher::digest_size() const {
  return static_cast<size_t>(EVP_MD_get_size(EVP_MD_CTX_get0_md(ctx_.get())));
}

std::string md5(std::string_view data) {
  return digest_of(HashAlgorithm::kMd5, data);
}
std::string sha1(std::string_view data) {
  return digest_of(HashAlgorithm::kSha1, data);
}
std::string sha256(std::string_view data) {
  return digest_of(HashAlgorithm::kSha256, data);
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  // The bytes are read as unsigned so that the shift can't give a negative index. For 0xaf the
  // high half 10 gives 'a' and the low half 15 gives 'f'.
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 0xf];
  }
  return hex;
}

}  // namespace vesk::crypto
