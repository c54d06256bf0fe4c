// The cost of one IsVerifiedPublisher call on a small signed executable (read the file, parse the
// certificate table and the PKCS#7 message, digest the image, check the signature and the chain),
// reported as a multiple of a bare loop that only reads the same file and takes its SHA-256
// ("x_plain_sha256").
//
// The executable is the signed seed of the signature fuzz target; its signer's certificate, which is
// self-signed, is installed as the only root so that every call takes the full verified path.

#include "bench/BenchScratch.h"
#include "platform/Files.h"
#include "trust/Authenticode.h"
#include "trust/PeImage.h"
#include "trust/Publishers.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <string>

namespace {

using ScratchDir = hv::bench::BenchScratch;

const std::string kSignedFile = std::string(HV_SOURCE_DIR) + "/fuzz/corpus/authenticode/signed-sha256.exe";
const char kMissingFile[] = "the signed seed file could not be read";

// Writes the signer's certificate of the signed file as a PEM root into `folder`.
bool installSignerAsRoot(const std::string& folder) {
    const auto image = hv::readWholeFile(kSignedFile);
    const auto layout = image ? hv::readPeLayout(*image) : std::nullopt;
    const auto der = layout ? hv::findSignedData(*image, *layout) : std::nullopt;
    if (!der)
        return false;
    const unsigned char* p = der->data();
    PKCS7* message = d2i_PKCS7(nullptr, &p, static_cast<long>(der->size()));
    STACK_OF(X509)* signers = message ? PKCS7_get0_signers(message, nullptr, 0) : nullptr;
    bool written = false;
    if (signers && sk_X509_num(signers) > 0) {
        std::filesystem::create_directories(folder);
        if (FILE* out = std::fopen((folder + "/root.pem").c_str(), "w")) {
            written = PEM_write_X509(out, sk_X509_value(signers, 0)) == 1;
            std::fclose(out);
        }
    }
    sk_X509_free(signers);
    PKCS7_free(message);
    return written;
}

// The bare loop: read the file and take its SHA-256. False when the file could not be read.
bool plainSha256() {
    const auto data = hv::readWholeFile(kSignedFile);
    if (!data)
        return false;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data->data(), data->size(), digest, &length, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(digest);
    return true;
}

double secondsPerCall(bool (*loop)(), int calls) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i)
        loop();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / calls;
}

void BM_IsVerifiedPublisher(benchmark::State& state) {
    ScratchDir scratch;
    if (!installSignerAsRoot(scratch.path() + "/roots")) {
        state.SkipWithError(kMissingFile);
        return;
    }
    const hv::PublisherVerifier verifier(
        hv::TrustConfig{scratch.path() + "/roots", scratch.path() + "/catalogs", true});
    std::string publisher;
    if (verifier.IsVerifiedPublisher(kSignedFile, publisher) != hv::kPublisherVerified) {
        state.SkipWithError("the signed seed file does not verify");
        return;
    }
    const double plain = secondsPerCall(plainSha256, 2000);
    const auto start = std::chrono::steady_clock::now();
    int64_t calls = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(verifier.IsVerifiedPublisher(kSignedFile, publisher));
        ++calls;
    }
    const double own =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / calls;
    state.counters["x_plain_sha256"] = own / plain;
}
BENCHMARK(BM_IsVerifiedPublisher)->Unit(benchmark::kMicrosecond);

void BM_PlainSha256(benchmark::State& state) {
    if (!plainSha256()) {
        state.SkipWithError(kMissingFile);
        return;
    }
    for (auto _ : state)
        plainSha256();
}
BENCHMARK(BM_PlainSha256)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
