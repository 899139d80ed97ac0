// The cache keys' one-call digest (md5::hex_of) uses OpenSSL's low-level MD5
// functions, deprecated since OpenSSL 3.0 but still exported: through EVP a
// digest frees and makes the provider's context at every init, an allocation
// for every request the proxy serves, where MD5_CTX lives on the stack.  Only
// this file is kept quiet about the deprecation.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "navi/md5.h"

#include <new>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/md5.h>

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

// The library's MD5, looked up once: an implicit look-up on every digest
// takes the provider's locks and allocates.
const EVP_MD* md5_method() {
    static const EVP_MD* const method = [] {
        EVP_MD* m = EVP_MD_fetch(nullptr, "MD5", nullptr);
        if (!m)
            throw std::runtime_error("MD5: the library has no MD5");
        return m;
    }();
    return method;
}

struct ctx_deleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// A context of this thread's own for hex_digest's copy of the running state,
// instead of a new one each time.
EVP_MD_CTX* scratch_ctx() {
    thread_local std::unique_ptr<EVP_MD_CTX, ctx_deleter> ctx(new_ctx());
    return ctx.get();
}

std::string hex_text(const unsigned char* digest, unsigned int length) {
    static const char digits[] = "0123456789abcdef";
    std::string hex(2 * length, '\0');
    for (unsigned int i = 0; i < length; ++i) {
        hex[2 * i] = digits[digest[i] >> 4];
        hex[2 * i + 1] = digits[digest[i] & 0x0f];
    }
    return hex;
}

std::string finish_hex(EVP_MD_CTX* ctx) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    check(EVP_DigestFinal_ex(ctx, digest, &length), "final");
    return hex_text(digest, length);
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

void md5::init() { check(EVP_DigestInit_ex(_ctx.get(), md5_method(), nullptr), "init"); }

void md5::update(const unsigned char* bytes, std::size_t length) {
    check(EVP_DigestUpdate(_ctx.get(), bytes, length), "update");
}

void md5::update(const std::string& text) {
    update(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// Finishes a copy of the running state, so that more bytes may still be added.
std::string md5::hex_digest() {
    EVP_MD_CTX* tail = scratch_ctx();
    check(EVP_MD_CTX_copy_ex(tail, _ctx.get()), "copy");
    return finish_hex(tail);
}

std::string md5::hex_of(const std::string& text) {
    MD5_CTX ctx;
    unsigned char digest[MD5_DIGEST_LENGTH];
    check(MD5_Init(&ctx), "init");
    check(MD5_Update(&ctx, text.data(), text.size()), "update");
    check(MD5_Final(digest, &ctx), "final");
    return hex_text(digest, MD5_DIGEST_LENGTH);
}
