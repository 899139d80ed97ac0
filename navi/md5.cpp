#include "navi/md5.h"

#include <new>
#include <stdexcept>

#include <openssl/evp.h>

namespace {

EVP_MD_CTX* new_ctx() {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx)
        throw std::bad_alloc();
    return ctx;
}

// A digest that silently failed would make distinct cache entries or records
// look alike: every failure of the library is an exception.
void check(int ok, const char* what) {
    if (ok != 1)
        throw std::runtime_error(std::string("MD5: ") + what + " failed");
}

}  // namespace

void md5::free_ctx::operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }

md5::md5() : _ctx(new_ctx()) { init(); }

md5::md5(const std::string& text) : md5() { update(text); }

md5::md5(const md5& other) : _ctx(new_ctx()) {
    check(EVP_MD_CTX_copy_ex(_ctx.get(), other._ctx.get()), "copy");
}

md5& md5::operator=(const md5& other) {
    if (this != &other)
        check(EVP_MD_CTX_copy_ex(_ctx.get(), other._ctx.get()), "copy");
    return *this;
}

md5::~md5() = default;

void md5::init() { check(EVP_DigestInit_ex(_ctx.get(), EVP_md5(), nullptr), "init"); }

void md5::update(const unsigned char* bytes, std::size_t length) {
    check(EVP_DigestUpdate(_ctx.get(), bytes, length), "update");
}

void md5::update(const std::string& text) {
    update(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// Finishes a copy of the running state, so that more bytes may still be added.
std::string md5::hex_digest() {
    md5 tail(*this);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    check(EVP_DigestFinal_ex(tail._ctx.get(), digest, &length), "final");
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 0x0f];
    }
    return hex;
}
