// Signature results on executables the tests build and sign themselves.

#include "platform/Diagnostics.h"
#include "platform/Environment.h"
#include "platform/Files.h"
#include "trust/PeImage.h"
#include "trust/Publishers.h"
#include "trust/TrustFixture.h"

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hv::test {
namespace {

using Mutation = std::function<void(std::vector<uint8_t>& image, const PeLayout& layout)>;

// A log that can't be read gives an empty string, so a search in it finds nothing instead of
// failing.
std::string traceText() {
    const auto log = readWholeFile(dataFolder() + "trace.log");
    return log ? std::string(log->begin(), log->end()) : std::string();
}

class VerifiedPublisher : public TrustFixture {
public:
    // A program signed by the trusted publisher, then changed on disk by `mutate`.
    std::string signedAndChanged(const Mutation& mutate) {
        // The steps keep this order because the layout must describe the signed image: signing
        // adds the certificate table whose offsets the mutations use.
        const std::string path = writeProgram("changed.exe", "Halvane Test Software");
        EXPECT_TRUE(signProgram(path, kit().trusted()));
        std::vector<uint8_t> image = readBytes(hostPath(path));
        const auto layout = readPeLayout(image);
        EXPECT_TRUE(layout && layout->hasCertificateTable());
        // EXPECT_TRUE lets the test go on after a failure, so this check keeps an empty layout
        // from being dereferenced.
        if (layout)
            mutate(image, *layout);
        EXPECT_TRUE(writeBytes(hostPath(path), image));
        return path;
    }
};

// The name comes from the signing certificate whenever a signature can be read, even one that
// doesn't verify, and from the version resource only for unsigned files.
TEST_F(VerifiedPublisher, ResultAndNameFollowTheSignature) {
    HV_NEED_SIGNING_KIT();
    // A row holds a function instead of a path, because its program has to be built on the drive
    // of the running fixture.
    struct Case {
        const char* what;
        std::function<std::string(VerifiedPublisher&)> make;
        uint32_t result;
        const char* publisher;
    };
    const Case cases[] = {
        {"unsigned: the company name",
         [](VerifiedPublisher& t) { return t.writeProgram("plain.exe", "Contoso Ltd"); },
         kPublisherNoSignature, "Contoso Ltd"},
        {"trusted chain, SHA-256",
         [](VerifiedPublisher& t) {
             // The company differs from the signer on purpose: "Someone Else" in the result would
             // mean the name was taken from the version resource.
             const std::string p = t.writeProgram("a.exe", "Someone Else");
             t.signProgram(p, t.kit().trusted());
             return p;
         },
         kPublisherVerified, "Halvane Test Publisher"},
        {"trusted chain, SHA-1",
         [](VerifiedPublisher& t) {
             const std::string p = t.writeProgram("b.exe", "");
             t.signProgram(p, t.kit().trusted(), "sha1");
             return p;
         },
         kPublisherVerified, "Halvane Test Publisher"},
        {"trusted chain, PE32+",
         [](VerifiedPublisher& t) {
             const std::string p = t.writeProgram("c.exe", "", PeBuilder::Format::Pe32Plus);
             t.signProgram(p, t.kit().trusted());
             return p;
         },
         kPublisherVerified, "Halvane Test Publisher"},
        {"no common name: the organisation",
         [](VerifiedPublisher& t) {
             // This publisher's subject has only an organisation, so the name has to fall back to
             // it.
             const std::string p = t.writeProgram("d.exe", "");
             t.signProgram(p, t.kit().organisationOnly());
             return p;
         },
         kPublisherVerified, "Contoso Organisation"},
        {"chain to a root that is not trusted",
         [](VerifiedPublisher& t) {
             // The file claims the trusted company but is signed under the other root, so it must
             // show the signer's own name.
             const std::string p = t.writeProgram("e.exe", "Halvane Test Software");
             t.signProgram(p, t.kit().rogue());
             return p;
         },
         kPublisherNotVerified, "Rogue Publisher"},
        {"code changed after signing",
         [](VerifiedPublisher& t) {
             // Flips the first byte after the headers, which the signed digest covers; the
             // signature itself stays readable, so the name is still found.
             return t.signedAndChanged([](auto& image, auto&) { image[pe::kHeadersSize] ^= 0xFF; });
         },
         kPublisherNotVerified, "Halvane Test Publisher"},
        {"bytes appended after the signature",
         [](VerifiedPublisher& t) {
             // Eight bytes behind the certificate table leave both code and signature as they
             // were, yet the file must not verify.
             return t.signedAndChanged([](auto& image, auto&) { image.insert(image.end(), 8, 0x90); });
         },
         kPublisherNotVerified, "Halvane Test Publisher"},
        {"header checksum changed: not covered by the digest",
         [](VerifiedPublisher& t) {
             // Authenticode leaves the checksum field out of the digest, so this change must not
             // break the signature.
             return t.signedAndChanged(
                 [](auto& image, auto& layout) { image[layout.checkSumOffset] ^= 0x5A; });
         },
         kPublisherVerified, "Halvane Test Publisher"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = c.make(*this);
        PublisherVerifier verifier;
        // The old text shows that the call overwrites the name, also where the expected result is
        // a failure.
        std::string publisher = "stale";
        EXPECT_EQ(verifier.IsVerifiedPublisher(path, publisher), c.result);
        EXPECT_EQ(publisher, c.publisher);
    }
}

TEST_F(VerifiedPublisher, WithoutRootsNothingVerifies) {
    HV_NEED_SIGNING_KIT();
    const std::string path = writeProgram("a.exe", "");
    ASSERT_TRUE(signProgram(path, kit().trusted()));
    // Nothing creates the "no-roots" folder, so the chain has no root to end in. The signer's name
    // is still reported, because reading it doesn't need trust.
    PublisherVerifier verifier(TrustConfig{m_work.file("no-roots"), catalogFolder(), true});
    std::string publisher;
    EXPECT_EQ(verifier.IsVerifiedPublisher(path, publisher), kPublisherNotVerified);
    EXPECT_EQ(publisher, "Halvane Test Publisher");
}

// A damaged certificate table or signature is read as far as it goes: never a crash, never verified.
TEST_F(VerifiedPublisher, DamagedSignatureNeverVerifies) {
    HV_NEED_SIGNING_KIT();
    struct Case {
        const char* what;
        Mutation mutate;
        bool unsigned_; // the signature cannot be read at all
    };
    // The result is a size_t, so the sums that index the image are not done in the layout's
    // narrower type.
    const auto tableAt = [](const PeLayout& layout) { return size_t{layout.certificateTableOffset}; };
    // The directory entry holds the table's offset and, 4 bytes on, its size. In the table, an
    // entry starts with an 8-byte header: length at 0, revision at 4, type at 6. That is why a
    // size of 4 and a length of 7 are both too short, and why the signature starts at 8.
    const Case cases[] = {
        {"file cut inside the table",
         [&](auto& image, auto& layout) { image.resize(tableAt(layout) + layout.certificateTableSize / 2); },
         true},
        {"table size smaller than an entry header",
         [](auto& image, auto& layout) { putU32(image, layout.certificateEntryOffset + 4, 4); }, true},
        {"table offset past the end",
         [](auto& image, auto& layout) { putU32(image, layout.certificateEntryOffset, 0x7FFFFFF0); }, true},
        {"table overlapping the headers",
         [](auto& image, auto& layout) { putU32(image, layout.certificateEntryOffset, 0x10); }, true},
        {"entry length beyond the table",
         [&](auto& image, auto& layout) { putU32(image, tableAt(layout), 0xFFFFFFF0); }, true},
        {"entry length shorter than its header",
         [&](auto& image, auto& layout) { putU32(image, tableAt(layout), 7); }, true},
        {"entry of another certificate type",
         [&](auto& image, auto& layout) { image[tableAt(layout) + 6] = 1; }, true},
        {"signature zeroed",
         [&](auto& image, auto& layout) {
             // Starts after the 8-byte header, so the entry still looks valid and only the
             // signature in it is gone.
             std::fill(image.begin() + tableAt(layout) + 8,
                       image.begin() + tableAt(layout) + layout.certificateTableSize, 0);
         },
         true},
        {"signature byte flipped in the middle",
         [&](auto& image, auto& layout) { image[tableAt(layout) + layout.certificateTableSize / 2] ^= 0x01; },
         false},
        {"signature byte flipped near the end",
         [&](auto& image, auto& layout) {
             // Entries are padded to 8 bytes, at most 7 bytes of filling, so 20 bytes before the
             // end still hits the signature.
             image[tableAt(layout) + layout.certificateTableSize - 20] ^= 0x80;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = signedAndChanged(c.mutate);
        PublisherVerifier verifier;
        std::string publisher;
        const uint32_t result = verifier.IsVerifiedPublisher(path, publisher);
        // A flipped byte may spoil the structure or only a value in it, so those rows accept
        // either result below verified.
        if (c.unsigned_)
            EXPECT_EQ(result, kPublisherNoSignature);
        else
            EXPECT_LT(result, kPublisherVerified);
    }
}

// Every cut of a signed file, from inside the headers to the last byte of the signature.
TEST_F(VerifiedPublisher, TruncatedFilesNeverVerify) {
    HV_NEED_SIGNING_KIT();
    const std::string path = writeProgram("cut.exe", "");
    ASSERT_TRUE(signProgram(path, kit().trusted()));
    // Each cut is taken from this copy in memory, so a short file written in one round doesn't
    // limit the next.
    const std::vector<uint8_t> whole = readBytes(hostPath(path));
    PublisherVerifier verifier;
    // The odd step moves the cuts over all alignments: 0, 61, 122, 183. Length 0 tests the empty
    // file, and the loop ends before the full length, which would verify.
    for (size_t length = 0; length < whole.size(); length += 61) {
        ASSERT_TRUE(writeBytes(hostPath(path), std::span(whole).first(length)));
        std::string publisher;
        EXPECT_LT(verifier.IsVerifiedPublisher(path, publisher), kPublisherVerified) << length;
    }
}

// Needs no signing tools, so it runs where they are missing. Each path must give an empty name as
// well as no signature.
TEST_F(VerifiedPublisher, UnreadableOrNonPeFiles) {
    struct Case {
        const char* what;
        std::string path;
    };
    ASSERT_TRUE(writeBytes(m_xdg.driveC() + "/text.exe", std::vector<uint8_t>{'h', 'i'}));
    ASSERT_TRUE(ensureDirectory(m_xdg.driveC() + "/folder.exe"));
    const Case cases[] = {
        {"missing file", "C:\\missing.exe"},
        {"not a PE file", "C:\\text.exe"},
        {"a folder", "C:\\folder.exe"},
        {"empty path", ""},
    };
    PublisherVerifier verifier;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string publisher = "stale";
        EXPECT_EQ(verifier.IsVerifiedPublisher(c.path, publisher), kPublisherNoSignature);
        EXPECT_EQ(publisher, "");
    }
}

// Verifies `path` on a thread of its own and waits a generous minute for the answer. A call still
// running then is released by `release`, so that the test fails instead of hanging.
uint32_t verifyWithinAMinute(const std::string& path, std::string& publisher,
                             const std::function<void()>& release) {
    PublisherVerifier verifier;
    // The async policy forces a real thread. A deferred task would start only in get(), and the
    // wait below could not time it.
    auto answer =
        std::async(std::launch::async, [&] { return verifier.IsVerifiedPublisher(path, publisher); });
    if (answer.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
        ADD_FAILURE() << "the check of " << path << " did not return";
        release();
    }
    // Waits for the thread to end, which also keeps the verifier and the captured references alive
    // while it uses them. After a timeout this returns only if the release worked.
    return answer.get();
}

// Opening and closing the write end lets a reader that waits in open() go on to the end of the stream.
void releaseFifoReader(const std::string& fifo) {
    // With O_NONBLOCK, opening a FIFO that has no reader fails at once instead of blocking, so a
    // negative descriptor here just means nobody is waiting.
    const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0)
        close(writer);
}

// Covers two ways a plain read could hang: opening a FIFO waits for a writer, and /dev/zero has no
// end. Both must be answered as files without a signature.
TEST_F(VerifiedPublisher, OnlyRegularFilesAreReadAndNothingWaits) {
    const std::string fifo = m_xdg.driveC() + "/pipe.exe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* what;
        std::string path;
        std::function<void()> release;
    };
    const Case cases[] = {
        {"a FIFO without a writer", "C:\\pipe.exe", [&] { releaseFifoReader(fifo); }},
        {"an endless character device", "/dev/zero", [] {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string publisher = "stale";
        EXPECT_EQ(verifyWithinAMinute(c.path, publisher, c.release), kPublisherNoSignature);
        EXPECT_EQ(publisher, "");
    }
}

TEST_F(VerifiedPublisher, TraceLineWhenTheLogIsOn) {
    const std::string path = writeProgram("traced.exe", "Contoso Ltd");
    PublisherVerifier verifier;
    std::string publisher;
    verifier.IsVerifiedPublisher(path, publisher);
    // The line carries the name that was found and the result, 0 for no signature, so it can only
    // be written once the check is done.
    const std::string line = "IsVerifiedPublisher('C:\\Program Files\\traced.exe','Contoso Ltd') returns 0";
    EXPECT_EQ(traceText().find(line), std::string::npos);

    // The same call is repeated with tracing on. The silent call has to come first, since its line
    // would otherwise already be in the log.
    verifier.setTrace(true);
    verifier.IsVerifiedPublisher(path, publisher);
    EXPECT_NE(traceText().find(line), std::string::npos);
}

} // namespace
} // namespace hv::test
