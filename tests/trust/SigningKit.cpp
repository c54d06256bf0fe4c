/*
 * Runs openssl and osslsigncode as child processes to make throwaway certificates and signatures,
 * and encodes by hand the DER that goes into a catalog. The constructor finds the tools, then
 * makes the roots before the publishers, because a publisher's certificate is issued with its
 * root's key file. A failure on the way leaves its text in m_error, which is what ok() looks at,
 * so ok() has to be asked before the certificate paths are used. For a catalog, buildCatalogList
 * makes the bytes, writeBytes can store them, and signCatalog signs the stored file.
 */
#include "trust/SigningKit.h"

#include "support/ChildProcess.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <sstream>
#include <unistd.h>

namespace hv::test {

std::string findTool(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        // An empty entry in PATH stands for the current folder, so ":/usr/bin" tries "./openssl"
        // before "/usr/bin/openssl".
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// The function-local static is built by the first caller, which pays for the key generation; later
// calls get the same certificates.
const SigningKit& SigningKit::instance() {
    static const SigningKit kit;
    return kit;
}

// With a tool missing, the constructor returns before any certificate is made, so the certificate
// paths stay empty.
SigningKit::SigningKit() : m_openssl(findTool("openssl")), m_osslsigncode(findTool("osslsigncode")) {
    if (m_openssl.empty() || m_osslsigncode.empty()) {
        m_error = "openssl or osslsigncode is not installed";
        m_toolsMissing = true;
        return;
    }
    const std::string ext = m_dir.file("publisher.ext");
    // The unnamed stream closes at the end of this statement, so the extension file is complete
    // before makePublisher hands it to openssl.
    std::ofstream(ext) << "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                          "extendedKeyUsage=codeSigning\n";
    // The chain stops at the first failure, so m_error keeps the output of the command that
    // failed.
    const bool made =
        makeRoot("trusted-root", "/CN=Halvane Test Root", m_trustedRoot) &&
        makeRoot("rogue-root", "/CN=Rogue Root", m_rogueRoot) &&
        makePublisher("trusted", "/O=Halvane Test Software/CN=Halvane Test Publisher", "trusted-root",
                      m_trusted) &&
        makePublisher("org-only", "/O=Contoso Organisation", "trusted-root", m_organisationOnly) &&
        makePublisher("rogue", "/CN=Rogue Publisher", "rogue-root", m_rogue);
    // A tool can fail without printing anything; without this text ok() would then report success.
    if (!made && m_error.empty())
        m_error = "could not make the test certificates";
}

bool SigningKit::run(const std::string& tool, const std::vector<std::string>& args, std::string* log) const {
    const RunResult result = runProgram(tool, args);
    if (log)
        *log = result.output;
    return result.exitCode == 0;
}

// Makes a self-signed CA as <name>.pem and <name>.key in the kit's folder, where makePublisher
// finds both by the root's name. "-nodes" leaves the key unencrypted, so openssl doesn't stop to
// ask for a passphrase.
bool SigningKit::makeRoot(const std::string& name, const std::string& subject, std::string& certOut) {
    certOut = m_dir.file(name + ".pem");
    std::string log;
    const bool made =
        run(m_openssl,
            {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             m_dir.file(name + ".key"), "-out", certOut, "-days", "3650", "-subj", subject, "-addext",
             "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
            &log);
    if (!made)
        m_error = log;
    return made;
}

// Works in two steps: a new key with a certificate request, then a certificate that the named root
// issues for it. If the request fails, the second command doesn't run and the log still holds the
// first one's output.
bool SigningKit::makePublisher(const std::string& name, const std::string& subject, const std::string& root,
                               Publisher& out) {
    out.cert = m_dir.file(name + ".pem");
    out.key = m_dir.file(name + ".key");
    const std::string request = m_dir.file(name + ".csr");
    std::string log;
    // The serial is raised before use, so the first publisher gets 2 and the next 3, which keeps
    // serials distinct under one issuer. The code-signing usage comes from publisher.ext, not from
    // the request.
    const bool made = run(m_openssl,
                          {"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                           "-nodes", "-keyout", out.key, "-out", request, "-subj", subject},
                          &log) &&
                      run(m_openssl,
                          {"x509", "-req", "-in", request, "-CA", m_dir.file(root + ".pem"), "-CAkey",
                           m_dir.file(root + ".key"), "-set_serial", std::to_string(++m_serial), "-days",
                           "365", "-extfile", m_dir.file("publisher.ext"), "-out", out.cert},
                          &log);
    if (!made)
        m_error = log;
    return made;
}

bool SigningKit::signFile(const std::string& in, const std::string& out, const Publisher& publisher,
                          const std::string& hash, std::string* log) const {
    return run(m_osslsigncode,
               {"sign", "-certs", publisher.cert, "-key", publisher.key, "-h", hash, "-n", "Test program",
                "-in", in, "-out", out},
               log);
}

// "-nodetach" embeds the list in the signature, "-binary" keeps its bytes from being converted as
// text, and the content type marks the payload as a trust list instead of plain data.
bool SigningKit::signCatalog(const std::string& listDer, const std::string& out, const Publisher& publisher,
                             std::string* log) const {
    return run(m_openssl, {"cms",
                           "-sign",
                           "-binary",
                           "-nodetach",
                           "-nosmimecap",
                           "-econtent_type",
                           "1.3.6.1.4.1.311.10.1",
                           "-inform",
                           "DER",
                           "-in",
                           listDer,
                           "-signer",
                           publisher.cert,
                           "-inkey",
                           publisher.key,
                           "-md",
                           "sha256",
                           "-outform",
                           "DER",
                           "-out",
                           out},
               log);
}

namespace der {

// Encodes one DER value as tag, length and contents. Lengths below 0x80 take one byte; longer ones
// take 0x80 plus the count of length bytes, then the length itself: 300 bytes of contents give 82
// 01 2C.
std::vector<uint8_t> element(uint8_t tag, std::span<const uint8_t> contents) {
    std::vector<uint8_t> out{tag};
    const size_t length = contents.size();
    if (length < 0x80) {
        out.push_back(static_cast<uint8_t>(length));
    } else {
        std::vector<uint8_t> lengthBytes;
        // Inserting at the front puts the high byte first, and stopping at zero leaves no leading
        // zero byte: 300 adds 2C, then 01 before it.
        for (size_t rest = length; rest != 0; rest >>= 8)
            lengthBytes.insert(lengthBytes.begin(), static_cast<uint8_t>(rest & 0xFF));
        out.push_back(static_cast<uint8_t>(0x80 | lengthBytes.size()));
        out.insert(out.end(), lengthBytes.begin(), lengthBytes.end());
    }
    out.insert(out.end(), contents.begin(), contents.end());
    return out;
}

std::vector<uint8_t> sequence(std::initializer_list<std::vector<uint8_t>> fields) {
    std::vector<uint8_t> contents;
    for (const auto& field : fields)
        contents.insert(contents.end(), field.begin(), field.end());
    return element(0x30, contents);
}

// Returns the complete element with tag and length, so it must not be wrapped in element() again.
// Text that is not a dotted number gives an empty result.
std::vector<uint8_t> objectId(const std::string& dotted) {
    std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> object(OBJ_txt2obj(dotted.c_str(), 1),
                                                                     ASN1_OBJECT_free);
    // The call with a null pointer only measures the encoding.
    const int length = object ? i2d_ASN1_OBJECT(object.get(), nullptr) : 0;
    if (length <= 0)
        return {};
    std::vector<uint8_t> out(static_cast<size_t>(length));
    // OpenSSL moves the pointer past what it writes, so it gets a copy of the buffer's address.
    unsigned char* p = out.data();
    i2d_ASN1_OBJECT(object.get(), &p);
    return out;
}

std::vector<uint8_t> octets(std::span<const uint8_t> bytes) {
    return element(0x04, bytes);
}

} // namespace der

std::vector<uint8_t> buildCatalogList(const std::string& memberAlgorithmOid,
                                      const std::vector<std::vector<uint8_t>>& memberTags) {
    std::vector<uint8_t> members;
    for (const auto& tag : memberTags) {
        // A member is its tag and an empty attribute set. A 20-byte tag becomes 22 bytes, the set
        // adds 2, and the sequence header makes 26.
        const std::vector<uint8_t> member = der::sequence({der::octets(tag), der::element(0x31, {})});
        members.insert(members.end(), member.begin(), member.end());
    }
    const std::string time = "250101000000Z";
    const std::vector<uint8_t> listId(16, 0xAB);
    const std::vector<uint8_t> nullValue = der::element(0x05, {});
    return der::sequence({
        der::sequence({der::objectId("1.3.6.1.4.1.311.12.1.1")}),
        der::octets(listId),
        der::element(0x17, std::span(reinterpret_cast<const uint8_t*>(time.data()), time.size())),
        der::sequence({der::objectId(memberAlgorithmOid), nullValue}),
        der::element(0x30, members),
    });
}

bool writeBytes(const std::string& path, std::span<const uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Reads through the stream buffer, so whitespace bytes are kept. A file that can't be opened gives
// the same empty result as an empty file.
std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace hv::test
