// MD5 (RFC 1321) digests as lower-case hexadecimal text, computed by OpenSSL.
// The proxy's file cache keys and the farm data's duplicate checks are built
// with it.
//
//   md5("abc").hex_digest() == "900150983cd24fb0d6963f7d28e17f72"
//
// Bytes may be added after a digest was taken: the digest then covers every
// byte given so far.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

typedef struct evp_md_ctx_st EVP_MD_CTX;

class md5 {
public:
    md5();
    explicit md5(const std::string& text);
    md5(const md5& other);
    md5& operator=(const md5& other);
    ~md5();

    // Back to the initial state: no bytes, no digest.
    void init();
    void update(const unsigned char* bytes, std::size_t length);
    void update(const std::string& text);

    // 32 lower-case hexadecimal digits of the digest of all bytes given so far.
    std::string hex_digest();

    // The same for `text` alone, without an object of its own: the cache keys
    // take one for every request.
    static std::string hex_of(const std::string& text);

private:
    struct free_ctx {
        void operator()(EVP_MD_CTX* ctx) const;
    };
    std::unique_ptr<EVP_MD_CTX, free_ctx> _ctx;
};
