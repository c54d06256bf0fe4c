/*
 * Reads the PKCS#7 signature embedded in a PE image and judges it with OpenSSL. verifyAuthenticode
 * runs the whole path: it locates the signed data, has openSignedData check the signature and the
 * signer's chain against the given roots, then compares the digest stated in the signed content
 * with one computed over the image. Both halves are needed, because the signature covers only the
 * stated digest and not the file's bytes directly. signerCertificate takes a shorter path that
 * describes the signer without verifying anything.
 */
#include "trust/Authenticode.h"

#include "trust/Der.h"
#include "trust/PeImage.h"

#include <climits>
#include <memory>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace hv {

namespace {

using Pkcs7Ptr = std::unique_ptr<PKCS7, decltype(&PKCS7_free)>;

// Clears OpenSSL's per-thread error queue when a verification ends, whatever path it took, so that
// failures of one file never show up in the next call.
struct ErrorQueueGuard {
    ~ErrorQueueGuard() { ERR_clear_error(); }
};

std::string nameEntryText(const X509_NAME* name, int nid) {
    // Searching from -1 starts at the beginning, so the first entry of this kind is used when a
    // name has several.
    const int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0)
        return {};
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    unsigned char* utf8 = nullptr;
    // On success OpenSSL allocates the converted text, which has to be released with OPENSSL_free.
    // On failure there is nothing to release.
    const int length = ASN1_STRING_to_UTF8(&utf8, data);
    if (length < 0)
        return {};
    std::string text(reinterpret_cast<const char*>(utf8), static_cast<size_t>(length));
    OPENSSL_free(utf8);
    return text;
}

// The simple display name of a certificate's subject: its common name, else its organisational unit,
// else its organisation, else its e-mail address.
std::string subjectSimpleName(X509* certificate) {
    const X509_NAME* subject = X509_get_subject_name(certificate);
    if (!subject)
        return {};
    for (const int nid :
         {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
        // An entry that is empty or cannot be converted counts as missing, so a subject with a
        // blank common name falls through to the next kind.
        std::string text = nameEntryText(subject, nid);
        if (!text.empty())
            return text;
    }
    return {};
}

std::string objectIdText(const ASN1_OBJECT* object) {
    char text[128];
    // The last argument asks for dotted numbers instead of a name, so the result can be compared
    // with other dotted identifiers. The call returns the full length even when the text did not
    // fit; 128 or more is therefore refused, not cut short.
    const int length = object ? OBJ_obj2txt(text, sizeof text, object, 1) : 0;
    if (length <= 0 || static_cast<size_t>(length) >= sizeof text)
        return {};
    return std::string(text, static_cast<size_t>(length));
}

// Returns a copy, so the bytes stay valid after the PKCS7 structure is freed. A missing string and
// an empty one both give an empty vector.
std::vector<uint8_t> bytesOf(const ASN1_STRING* string) {
    if (!string || string->length <= 0 || !string->data)
        return {};
    return std::vector<uint8_t>(string->data, string->data + string->length);
}

// The signed content as the message digest covers it: the contents octets of its encoding. Content of
// another type than data is normally the structure itself (a SEQUENCE); a signer that wrapped it in an
// OCTET STRING signed that string's octets.
std::optional<std::vector<uint8_t>> contentOctets(PKCS7* inner) {
    // Plain data with no octets gives an empty vector, while a form that is not handled gives no
    // value. Neither can verify: openSignedData requires a value and signatureVerifies refuses
    // empty content.
    if (PKCS7_type_is_data(inner))
        return bytesOf(inner->d.data);
    const ASN1_TYPE* other = inner->d.other;
    if (!other)
        return std::nullopt;
    if (other->type == V_ASN1_OCTET_STRING)
        return bytesOf(other->value.octet_string);
    if (other->type != V_ASN1_SEQUENCE)
        return std::nullopt;
    // OpenSSL keeps a SEQUENCE with its tag and length, which the message digest does not cover,
    // so they are stripped here. The encoding 30 03 02 01 05 yields 02 01 05.
    const std::vector<uint8_t> encoding = bytesOf(other->value.sequence);
    std::span<const uint8_t> in(encoding);
    const auto sequence = readDerElement(in, V_ASN1_SEQUENCE);
    if (!sequence)
        return std::nullopt;
    return std::vector<uint8_t>(sequence->contents.begin(), sequence->contents.end());
}

bool signatureVerifies(PKCS7* message, const std::vector<uint8_t>& content) {
    // BIO_new_mem_buf takes its length as an int, and a negative one would make it look for a
    // terminating NUL, so larger content is refused before the cast.
    if (content.empty() || content.size() > static_cast<size_t>(INT_MAX))
        return false;
    // The BIO reads straight from content without copying it, so the vector must stay unchanged
    // until verification is over.
    BIO* memory = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
    BIO* buffer = BIO_new(BIO_f_buffer());
    if (!memory || !buffer) {
        // BIO_free accepts null, so this releases whichever of the two was created.
        BIO_free(memory);
        BIO_free(buffer);
        return false;
    }
    // PKCS7_verify copies a bare memory BIO and loses the copy when the message's digest algorithms
    // cannot be set up, so the content is handed over behind a buffer.
    std::unique_ptr<BIO, decltype(&BIO_free_all)> data(BIO_push(buffer, memory), BIO_free_all);
    // The chain is judged separately, against the store's roots only.
    return PKCS7_verify(message, nullptr, nullptr, data.get(), nullptr, PKCS7_NOVERIFY | PKCS7_BINARY) == 1;
}

// The certificates the message carries serve as intermediates; only the store's certificates are
// trusted. Every certificate of the chain must be valid at the current time.
bool chainVerifies(X509* signer, PKCS7* message, X509_STORE* roots) {
    if (!roots)
        return false;
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(),
                                                                            X509_STORE_CTX_free);
    // The message's certificates go in as the untrusted set: they can help to build a chain but
    // cannot end one.
    if (!context || X509_STORE_CTX_init(context.get(), roots, signer, message->d.sign->cert) != 1)
        return false;
    // The call can also return a negative number for an internal error, so only exactly 1 counts
    // as success.
    return X509_verify_cert(context.get()) == 1;
}

std::string bioText(BIO* bio) {
    char* data = nullptr;
    // data points into the BIO's own buffer and has no terminating NUL, so the text is copied by
    // length before the caller frees the BIO.
    const long length = BIO_get_mem_data(bio, &data);
    return length > 0 && data ? std::string(data, static_cast<size_t>(length)) : std::string();
}

std::string nameText(const X509_NAME* name) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    // Taking ASN1_STRFLGS_ESC_MSB out of the flags leaves non-ASCII letters as UTF-8 instead of
    // escaping each of their bytes as a backslash and hex digits.
    if (!bio || !name || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0)
        return {};
    return bioText(bio.get());
}

std::string timeText(const ASN1_TIME* time) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio || !time || ASN1_TIME_print(bio.get(), time) != 1)
        return {};
    return bioText(bio.get());
}

std::string hexPairs(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (const uint8_t byte : bytes) {
        // The blank goes before each byte except the first, so the bytes 10 and 79 give "0A 4F"
        // with none at either end.
        if (!text.empty())
            text += ' ';
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

std::string thumbprint(X509* certificate, const EVP_MD* algorithm) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The digest covers the whole encoded certificate. length is set by the call: 20 bytes for
    // SHA-1, 32 for SHA-256.
    if (X509_digest(certificate, algorithm, digest, &length) != 1)
        return {};
    return hexPairs(std::span<const uint8_t>(digest, length));
}

std::string serialText(X509* certificate) {
    const ASN1_INTEGER* serial = X509_get0_serialNumber(certificate);
    if (!serial || serial->length <= 0)
        return {};
    return hexPairs(std::span<const uint8_t>(serial->data, static_cast<size_t>(serial->length)));
}

} // namespace

// The details are what the embedded certificate says of itself; neither the signature nor the
// chain is checked. There is no result when the image cannot be laid out, carries no signed data
// or has no signer that can be found.
std::optional<CertificateDetails> signerCertificate(std::span<const uint8_t> image) {
    // Declared first and so destroyed last, after the message is freed, which means errors raised
    // during that cleanup are cleared too.
    ErrorQueueGuard clearErrors;
    const auto layout = readPeLayout(image);
    const auto der = layout ? findSignedData(image, *layout) : std::nullopt;
    if (!der || der->empty() || der->size() > static_cast<size_t>(LONG_MAX))
        return std::nullopt;
    // d2i_PKCS7 moves the pointer it is given past what it read, so it gets a separate one.
    const unsigned char* p = der->data();
    Pkcs7Ptr message(d2i_PKCS7(nullptr, &p, static_cast<long>(der->size())), PKCS7_free);
    // d is a union, so the type has to be confirmed before d.sign is read.
    if (!message || !PKCS7_type_is_signed(message.get()) || !message->d.sign)
        return std::nullopt;
    // The returned stack is ours, but the certificates in it belong to message. Hence
    // sk_X509_free, which frees the stack alone, and message must outlive every use of signer.
    STACK_OF(X509)* signers = PKCS7_get0_signers(message.get(), nullptr, 0);
    std::optional<CertificateDetails> details;
    if (signers && sk_X509_num(signers) > 0) {
        X509* signer = sk_X509_value(signers, 0);
        details = CertificateDetails{
            .subject = nameText(X509_get_subject_name(signer)),
            .issuer = nameText(X509_get_issuer_name(signer)),
            .validFrom = timeText(X509_get0_notBefore(signer)),
            .validTo = timeText(X509_get0_notAfter(signer)),
            .serialNumber = serialText(signer),
            .sha1Thumbprint = thumbprint(signer, EVP_sha1()),
            .sha256Thumbprint = thumbprint(signer, EVP_sha256()),
        };
    }
    sk_X509_free(signers);
    return details;
}

// No result means the bytes are not usable signed data. A signature that parses but fails
// verification still gives a result, with its content and signer name and with verified false.
std::optional<SignedContent> openSignedData(std::span<const uint8_t> der, const TrustStore& roots) {
    ErrorQueueGuard clearErrors;
    if (der.empty() || der.size() > static_cast<size_t>(LONG_MAX))
        return std::nullopt;
    const unsigned char* p = der.data();
    Pkcs7Ptr message(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())), PKCS7_free);
    if (!message || !PKCS7_type_is_signed(message.get()) || !message->d.sign || !message->d.sign->contents)
        return std::nullopt;

    SignedContent result;
    PKCS7* inner = message->d.sign->contents;
    result.contentType = objectIdText(inner->type);
    auto octets = contentOctets(inner);
    if (octets)
        result.content = std::move(*octets);

    STACK_OF(X509)* signers = PKCS7_get0_signers(message.get(), nullptr, 0);
    if (signers && sk_X509_num(signers) > 0) {
        X509* signer = sk_X509_value(signers, 0);
        result.status.signerFound = true;
        result.status.signerName = subjectSimpleName(signer);
        // Moving from *octets leaves the optional engaged, so it still tells whether content could
        // be extracted; the bytes themselves are now in result.content. The name above is set
        // before this test and remains when it fails.
        result.status.verified = octets && signatureVerifies(message.get(), result.content) &&
                                 chainVerifies(signer, message.get(), roots.store());
    }
    sk_X509_free(signers);
    return result;
}

// Expects the octets without the outer SEQUENCE header, as contentOctets returns them.
// readDerElement moves its span past the element it read, so successive calls on one span yield
// neighbours: first the skipped object, then the digest information.
std::optional<IndirectDigest> parseIndirectData(std::span<const uint8_t> contentOctets) {
    std::span<const uint8_t> in = contentOctets;
    if (!readDerElement(in, V_ASN1_SEQUENCE)) // the kind of object signed, not needed here
        return std::nullopt;
    const auto digestInfo = readDerElement(in, V_ASN1_SEQUENCE);
    if (!digestInfo)
        return std::nullopt;
    std::span<const uint8_t> info = digestInfo->contents;
    const auto algorithm = readDerElement(info, V_ASN1_SEQUENCE);
    if (!algorithm)
        return std::nullopt;
    std::span<const uint8_t> algorithmFields = algorithm->contents;
    const auto oid = readDerElement(algorithmFields, V_ASN1_OBJECT);
    // info now stands behind the algorithm, at the digest. Parameters that follow the identifier
    // inside the algorithm are left unread.
    const auto digest = readDerElement(info, V_ASN1_OCTET_STRING);
    if (!oid || !digest)
        return std::nullopt;
    IndirectDigest result;
    result.digestOid = derObjectId(*oid);
    result.digest.assign(digest->contents.begin(), digest->contents.end());
    if (result.digestOid.empty())
        return std::nullopt;
    return result;
}

std::optional<std::vector<uint8_t>> authenticodeDigest(std::span<const uint8_t> image,
                                                       const std::string& digestOid) {
    ErrorQueueGuard clearErrors;
    const auto layout = readPeLayout(image);
    if (!layout)
        return std::nullopt;
    // The 1 makes OpenSSL accept dotted numbers only, the form derObjectId has to supply. An
    // identifier it knows no digest for ends in no result.
    std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> object(OBJ_txt2obj(digestOid.c_str(), 1),
                                                                     ASN1_OBJECT_free);
    const EVP_MD* algorithm = object ? EVP_get_digestbyobj(object.get()) : nullptr;
    if (!algorithm)
        return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), algorithm, nullptr) != 1)
        return std::nullopt;
    // Only the ranges chosen by authenticodeRanges are hashed, in the order given. They must lie
    // within image, as nothing here checks offset or size again.
    for (const ByteRange& range : authenticodeRanges(image, *layout)) {
        if (EVP_DigestUpdate(context.get(), image.data() + range.offset, range.size) != 1)
            return std::nullopt;
    }
    std::vector<uint8_t> digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1)
        return std::nullopt;
    // Cut to the real length, 32 bytes for SHA-256, because the comparison in verifyAuthenticode
    // includes the size.
    digest.resize(length);
    return digest;
}

SignatureStatus verifyAuthenticode(std::span<const uint8_t> image, const TrustStore& roots) {
    const auto layout = readPeLayout(image);
    // A default status is returned for an image that cannot be read or carries no signature, so
    // callers get no error of its own for either.
    if (!layout)
        return {};
    const auto signedData = findSignedData(image, *layout);
    if (!signedData)
        return {};
    auto opened = openSignedData(*signedData, roots);
    if (!opened)
        return {};
    SignatureStatus status = opened->status;
    // Content is parsed only once its signature and chain hold. Returning status, not an empty
    // one, keeps the signer's name for a signature that failed.
    if (!status.verified)
        return status;
    const auto indirect =
        opened->contentType == kSpcIndirectDataOid ? parseIndirectData(opened->content) : std::nullopt;
    const auto digest = indirect ? authenticodeDigest(image, indirect->digestOid) : std::nullopt;
    // digest can hold a value only when indirect does, so testing it first also guards the access
    // to indirect. A validly signed message of another content type ends here as not verified.
    status.verified = digest && *digest == indirect->digest;
    return status;
}

} // namespace hv
