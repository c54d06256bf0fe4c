/*
 * Turns scenario text into declarations and timed events, or into error messages with line
 * numbers. Each line is split into tokens, which a Statement hands out one by one while it keeps
 * the first error met; a parser for the leading keyword takes the tokens it expects and ends by
 * refusing leftovers. ScenarioBuilder collects the results line by line, goes on after a bad line
 * so that one pass reports errors from several lines, and leaves the checks that need the whole
 * file to finish(). Single events take the same event parser through parseEvent(), without the
 * time in front.
 */
#include "platform/AsciiCase.h"
#include "sim/Scenario.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>
#include <string_view>
#include <unordered_set>

namespace hv::sim {

namespace {

// Longest text that fits the driver's zero-terminated fields.
constexpr size_t kMaxPathLength = 259;
constexpr size_t kMaxSmtpLineLength = 37;
constexpr double kMaxTime = 1e9;

struct Token {
    std::string text;
    bool quoted = false; // the token, or its value after "key=", was written in double quotes
};

// When `error` is set, `items` holds only the tokens before the bad one and is not meant to be
// parsed.
struct Tokens {
    std::vector<Token> items;
    std::string error;
};

// Reads a quoted text starting after its opening quote; `\"` stands for a quote, every other
// backslash is kept as written because Windows paths are full of them.
bool readQuoted(const std::string& line, size_t& i, std::string& out) {
    while (i < line.size()) {
        const char c = line[i++];
        // Looks one character ahead: in `say \"hi\"` both backslashes vanish and the quotes stay,
        // while in `C:\new` the backslash is kept and `n` is read as an ordinary letter. The
        // bounds check covers a backslash that ends the line.
        if (c == '\\' && i < line.size() && line[i] == '"') {
            out += '"';
            ++i;
        } else if (c == '"') {
            // `i` already stands behind the closing quote, so the tokenizer carries on from there.
            return true;
        } else {
            out += c;
        }
    }
    return false;
}

Tokens tokenize(const std::string& line) {
    Tokens result;
    size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        // The carriage return counts as a blank so that lines ending in CR LF parse like those
        // ending in LF alone.
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        // A comment can start only where a token could: `a #b` gives one token and a comment,
        // whereas `a#b` is a single token.
        if (c == '#')
            break;
        Token token;
        // Quoted and unquoted stretches that touch form one token, so `copy="/tmp/my file"`
        // arrives as the single text `copy=/tmp/my file`, blank included.
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
            if (line[i] == '"') {
                // The flag is set only if no text came before the quote. A quote after `copy=`
                // therefore leaves it false, which option() does not look at.
                token.quoted = token.text.empty();
                ++i;
                if (!readQuoted(line, i, token.text)) {
                    result.error = "unterminated quoted text";
                    return result;
                }
            } else {
                token.text += line[i++];
            }
        }
        // An empty quoted text is still pushed as a token, which lets quoted() report it as empty
        // rather than missing.
        result.items.push_back(std::move(token));
    }
    return result;
}

// Takes decimal or, after `0x`, hexadecimal digits: `0x10` is 16, and `010` is 10, not octal. A
// sign, a trailing character or a value above 32 bits gives nothing. A bare `0x` is too short for
// the prefix test, is read as decimal and fails at the `x`.
std::optional<uint32_t> parseU32(const std::string& s) {
    uint32_t value = 0;
    int base = 10;
    size_t start = 0;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        start = 2;
    }
    const char* first = s.data() + start;
    const char* last = s.data() + s.size();
    if (first == last)
        return std::nullopt;
    auto [ptr, ec] = std::from_chars(first, last, value, base);
    if (ec != std::errc() || ptr != last)
        return std::nullopt;
    return value;
}

// The fixed format has no exponent, so `1e5` stops at the `e` and is refused as incomplete. The
// finite test is needed because from_chars also accepts `inf` and `nan`.
std::optional<double> parseNonNegative(const std::string& s, double max) {
    double value = 0;
    const char* last = s.data() + s.size();
    auto [ptr, ec] = std::from_chars(s.data(), last, value, std::chars_format::fixed);
    if (s.empty() || ec != std::errc() || ptr != last || !std::isfinite(value) || value < 0 || value > max)
        return std::nullopt;
    return value;
}

std::optional<uint32_t> parseIPv4(const std::string& s) {
    uint32_t address = 0;
    size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        // The last part takes everything that remains, so a fifth part ends up inside it and fails
        // as a number: `1.2.3.4.5` leaves `4.5`.
        const size_t end = part < 3 ? s.find('.', pos) : s.size();
        if (end == std::string::npos || end == pos || end - pos > 3)
            return std::nullopt;
        const auto octet = parseU32(s.substr(pos, end - pos));
        // parseU32() would also take a hexadecimal part such as `0x1`, which fits the three
        // characters allowed; the digit test keeps it out.
        if (!octet || *octet > 255 ||
            s.substr(pos, end - pos).find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        address = address << 8 | *octet;
        pos = end + 1;
    }
    return address;
}

// `port` is empty when no colon was written, which differs from an explicit port 0; the callers
// decide whether a port is required.
struct AddressPort {
    uint32_t address = 0;
    std::optional<uint16_t> port;
};

std::optional<AddressPort> parseAddressPort(const std::string& s) {
    AddressPort result;
    const size_t colon = s.find(':');
    const auto address = parseIPv4(s.substr(0, colon));
    if (!address)
        return std::nullopt;
    result.address = *address;
    if (colon != std::string::npos) {
        const auto port = parseU32(s.substr(colon + 1));
        if (!port || *port > 65535)
            return std::nullopt;
        result.port = uint16_t(*port);
    }
    return result;
}

// The statement being parsed: its tokens and the first error met.
class Statement {
public:
    explicit Statement(std::vector<Token> tokens) : m_tokens(std::move(tokens)) {}

    bool ok() const { return m_error.empty(); }
    const std::string& error() const { return m_error; }
    // Keeps the first reason, since later failures on the same line are mostly consequences of it.
    // Returns false so that a parser can fail and return in one statement.
    bool fail(const std::string& reason) {
        if (m_error.empty())
            m_error = reason;
        return false;
    }
    bool atEnd() const { return m_next >= m_tokens.size(); }
    const Token* peek() const { return atEnd() ? nullptr : &m_tokens[m_next]; }

    // The next plain word, or an error naming what was expected.
    std::optional<std::string> word(const char* what) {
        if (atEnd()) {
            fail(std::string("missing ") + what);
            return std::nullopt;
        }
        return m_tokens[m_next++].text;
    }
    // A bad number has already been consumed when the error is set, so the caller should stop
    // rather than retry. Nothing returned always goes with an error.
    std::optional<uint32_t> number(const char* what) {
        const auto w = word(what);
        if (!w)
            return std::nullopt;
        const auto v = parseU32(*w);
        if (!v)
            fail(std::string("bad ") + what + " '" + *w + "'");
        return v;
    }
    std::optional<uint32_t> address(const char* what) {
        const auto w = word(what);
        if (!w)
            return std::nullopt;
        const auto v = parseIPv4(*w);
        if (!v)
            fail(std::string("bad ") + what + " '" + *w + "'");
        return v;
    }
    std::optional<AddressPort> addressPort(const char* what) {
        const auto w = word(what);
        if (!w)
            return std::nullopt;
        const auto v = parseAddressPort(*w);
        if (!v)
            fail(std::string("bad ") + what + " '" + *w + "'");
        return v;
    }
    // Unlike word(), insists on the quotes. The length limit counts bytes, not characters, so a
    // letter that takes several bytes in UTF-8 counts several times.
    std::optional<std::string> quoted(const char* what, size_t maxLength) {
        if (atEnd()) {
            fail(std::string("missing ") + what);
            return std::nullopt;
        }
        const Token& t = m_tokens[m_next++];
        if (!t.quoted) {
            fail(std::string(what) + " must be in double quotes");
            return std::nullopt;
        }
        if (t.text.empty() || t.text.size() > maxLength) {
            fail(std::string(what) + (t.text.empty() ? " is empty" : " is too long"));
            return std::nullopt;
        }
        return t.text;
    }
    // An optional "key=value" option; nothing when the next token is not that option.
    std::optional<std::string> option(const std::string& key) {
        // Matches the prefix with its equals sign, in exact case, and consumes nothing on a
        // mismatch, so callers can try one key after another. The value may be empty; the caller
        // has to check it.
        const Token* t = peek();
        if (!t || t->text.rfind(key + "=", 0) != 0)
            return std::nullopt;
        ++m_next;
        return t->text.substr(key.size() + 1);
    }
    // `w` must be given in lower case, because only the token is folded. A quoted token never
    // matches.
    bool optionalWord(const std::string& w) {
        const Token* t = peek();
        if (!t || t->quoted || toLowerAscii(t->text) != w)
            return false;
        ++m_next;
        return true;
    }
    // Called once a statement has taken all it knows; a token still left is an error. An earlier
    // error is kept and also makes this false.
    bool finish() {
        if (ok() && !atEnd())
            fail("unexpected '" + m_tokens[m_next].text + "'");
        return ok();
    }

private:
    std::vector<Token> m_tokens;
    size_t m_next = 0;
    std::string m_error;
};

// A number names a protocol that has no keyword here; it must fit the one byte of the packet's
// field.
std::optional<uint8_t> parseProtocol(const std::string& w) {
    const std::string l = toLowerAscii(w);
    if (l == "tcp")
        return ipproto::Tcp;
    if (l == "udp")
        return ipproto::Udp;
    if (l == "icmp")
        return ipproto::Icmp;
    const auto n = parseU32(w);
    if (!n || *n > 255)
        return std::nullopt;
    return uint8_t(*n);
}

std::optional<uint8_t> parseTcpFlags(const std::string& w) {
    static const std::pair<const char*, uint8_t> kFlags[] = {{"syn", tcpflag::Syn},
                                                             {"ack", tcpflag::Ack},
                                                             {"fin", tcpflag::Fin},
                                                             {"xmas", tcpflag::Xmas},
                                                             {"null", 0}};
    for (const auto& [name, bits] : kFlags)
        if (toLowerAscii(w) == name)
            return bits;
    // An unknown word is told apart from `null`, which is a valid choice with no flag bits set.
    return std::nullopt;
}

bool parsePacketEnds(Statement& s, PacketEvent& p) {
    // Both ends are read before either is tested. If the first is bad, the second read cannot
    // replace its error, as fail() keeps the first.
    const auto src = s.addressPort("source address");
    const auto dst = s.addressPort("destination address");
    if (!src || !dst)
        return false;
    // Relies on parsePacket() having set the protocol already. For tcp and udp a port may be left
    // out and then becomes 0.
    const bool ported = p.protocol == ipproto::Tcp || p.protocol == ipproto::Udp;
    if (!ported && (src->port || dst->port))
        return s.fail("ports are only for tcp and udp");
    p.srcAddr = src->address;
    p.dstAddr = dst->address;
    p.srcPort = src->port.value_or(0);
    p.dstPort = dst->port.value_or(0);
    return true;
}

bool parsePacketOptions(Statement& s, PacketEvent& p) {
    // A bare word here can only be a flag; a token with `=` is left for the option below. The flag
    // therefore has to come before `icmp=`.
    if (const Token* t = s.peek(); t && !t->quoted && t->text.find('=') == std::string::npos) {
        const auto flags = parseTcpFlags(t->text);
        if (!flags)
            return s.fail("unknown packet flag '" + t->text + "'");
        if (p.protocol != ipproto::Tcp)
            return s.fail("packet flags are only for tcp");
        p.tcpFlags = *flags;
        // The token was only peeked at so far; this consumes it, or finish() would report it as
        // unexpected.
        s.word("flag");
    }
    if (const auto icmp = s.option("icmp")) {
        const auto v = parseU32(*icmp);
        if (!v || *v > 255)
            return s.fail("bad ICMP type '" + *icmp + "'");
        if (p.protocol != ipproto::Icmp)
            return s.fail("icmp= is only for icmp packets");
        p.icmpType = uint8_t(*v);
    }
    return s.finish();
}

std::optional<Event> parsePacket(Statement& s) {
    PacketEvent p;
    const auto pid = s.number("PID");
    const auto proto = s.word("protocol");
    if (!pid || !proto)
        return std::nullopt;
    p.pid = *pid;
    const auto protocol = parseProtocol(*proto);
    if (!protocol) {
        s.fail("bad protocol '" + *proto + "'");
        return std::nullopt;
    }
    p.protocol = *protocol;
    // A tcp packet without a flag word counts as a connection attempt; parsePacketOptions()
    // overwrites this when a flag is given, `null` included.
    p.tcpFlags = p.protocol == ipproto::Tcp ? tcpflag::Syn : 0;
    const auto dir = s.word("direction");
    if (!dir)
        return std::nullopt;
    if (toLowerAscii(*dir) != "in" && toLowerAscii(*dir) != "out") {
        s.fail("direction must be in or out, not '" + *dir + "'");
        return std::nullopt;
    }
    p.inbound = toLowerAscii(*dir) == "in";
    if (!parsePacketEnds(s, p) || !parsePacketOptions(s, p))
        return std::nullopt;
    return p;
}

std::optional<Event> parseOp(Statement& s) {
    OpEvent op;
    const auto pid = s.number("PID");
    const auto type = s.number("operation type");
    if (!pid || !type)
        return std::nullopt;
    if (*type > 255) {
        s.fail("operation type above 255");
        return std::nullopt;
    }
    op.pid = *pid;
    op.type = uint8_t(*type);
    while (s.ok() && !s.atEnd()) {
        // Checked before the next number is read, so six parameters pass and a seventh token is
        // refused whatever it contains.
        if (op.params.size() == 6) {
            s.fail("more than six parameters");
            return std::nullopt;
        }
        const auto v = s.number("parameter");
        if (!v)
            return std::nullopt;
        op.params.push_back(*v);
    }
    return op;
}

std::optional<Event> parseLoad(Statement& s) {
    LoadEvent load;
    const auto pid = s.number("PID");
    if (!pid)
        return std::nullopt;
    load.pid = *pid;
    bool haveCpu = false;
    // The options may come in either order, and a repeated one replaces the earlier value. Each
    // round consumes an option or sets an error, so the loop ends.
    while (s.ok() && !s.atEnd()) {
        if (const auto cpu = s.option("cpu")) {
            const auto percent = parseNonNegative(*cpu, 100);
            if (!percent)
                s.fail("bad CPU percentage '" + *cpu + "' (0 to 100)");
            load.cpuPercent = percent.value_or(0);
            haveCpu = true;
        } else if (const auto threads = s.option("threads")) {
            load.threads = parseU32(*threads);
            if (!load.threads)
                s.fail("bad thread count '" + *threads + "'");
        } else {
            // A token is left at this point, so finish() is certain to fail and names it.
            s.finish();
        }
    }
    // The load is the point of this event, so `cpu=` is required, while an absent `threads=` stays
    // empty and means no change to the thread count.
    if (s.ok() && !haveCpu)
        s.fail("missing cpu=PERCENT");
    if (!s.ok())
        return std::nullopt;
    return load;
}

// Returns nothing only after the statement has recorded an error, which lets callers report
// s.error() without a case for a silent failure.
std::optional<Event> parseEventStatement(Statement& s) {
    const auto keyword = s.word("event");
    if (!keyword)
        return std::nullopt;
    const std::string k = toLowerAscii(*keyword);
    if (k == "packet")
        return parsePacket(s);
    if (k == "op")
        return parseOp(s);
    if (k == "load")
        return parseLoad(s);
    if (k == "smtp") {
        const auto pid = s.number("PID");
        // The PID is tested before the text is read, so a missing PID does not consume further
        // tokens.
        const auto line = pid ? s.quoted("SMTP command line", kMaxSmtpLineLength) : std::nullopt;
        if (!line || !s.finish())
            return std::nullopt;
        return SmtpEvent{*pid, *line};
    }
    if (k == "attachment" || k == "exit") {
        const auto pid = s.number("PID");
        if (!pid || !s.finish())
            return std::nullopt;
        return k == "exit" ? Event(ExitEvent{*pid}) : Event(AttachmentEvent{*pid});
    }
    if (k == "start") {
        const auto pid = s.number("PID");
        const auto parent = pid ? s.number("parent PID") : std::nullopt;
        const auto path = parent ? s.quoted("image path", kMaxPathLength) : std::nullopt;
        if (!path || !s.finish())
            return std::nullopt;
        return StartEvent{*pid, *parent, *path};
    }
    if (k == "changed") {
        const auto path = s.quoted("path", kMaxPathLength);
        if (!path || !s.finish())
            return std::nullopt;
        return ChangedEvent{*path};
    }
    s.fail("unknown event '" + *keyword + "'");
    return std::nullopt;
}

// The machine statements and the scheduled events of a whole file.
class ScenarioBuilder {
public:
    explicit ScenarioBuilder(std::string fileName) : m_fileName(std::move(fileName)) {}

    // Reports at most one error per line. Blank lines and pure comments end here, which guarantees
    // statement() at least one token.
    void line(const std::string& text, int number) {
        Tokens tokens = tokenize(text);
        if (!tokens.error.empty())
            return report(number, tokens.error);
        if (tokens.items.empty())
            return;
        Statement s(std::move(tokens.items));
        statement(s, number);
        if (!s.ok())
            report(number, s.error());
    }

    // Call once, after the last line: the result is moved out. Owner errors are added here and so
    // follow the errors of the lines, whatever their own line numbers.
    ScenarioParseResult finish() {
        checkOwners();
        // The sort must be stable, so that events at the same time keep the order in which the
        // file lists them.
        std::stable_sort(m_result.scenario.timeline.begin(), m_result.scenario.timeline.end(),
                         [](const TimedEvent& a, const TimedEvent& b) { return a.at < b.at; });
        return std::move(m_result);
    }

private:
    void report(int number, const std::string& reason) {
        m_result.errors.push_back(m_fileName + ":" + std::to_string(number) + ": " + reason);
    }

    void statement(Statement& s, int number) {
        const std::string k = toLowerAscii(s.peek()->text);
        // Without this test a quoted `"process"` would pass as a keyword, as the tokenizer has
        // already removed its quotes.
        if (s.peek()->quoted) {
            s.fail("a statement must start with a keyword");
            return;
        }
        s.word("keyword");
        if (k == "at")
            return timed(s, number);
        if (k == "process")
            return process(s);
        if (k == "route")
            return route(s);
        if (k == "endpoint")
            return endpoint(s);
        if (k == "host")
            return host(s);
        if (k == "file")
            return file(s, number);
        if (k == "thread")
            return thread(s, number);
        if (k == "module")
            return module(s, number);
        s.fail("unknown statement '" + k + "'");
    }

    void timed(Statement& s, int number) {
        const auto t = s.word("time");
        if (!t)
            return;
        const auto at = parseNonNegative(*t, kMaxTime);
        if (!at) {
            s.fail("bad time '" + *t + "'");
            return;
        }
        // The line number travels with the event, since sorting takes the timeline out of file
        // order.
        if (auto event = parseEventStatement(s))
            m_result.scenario.timeline.push_back({*at, number, std::move(*event)});
    }

    void process(Statement& s) {
        ProcessDecl p;
        const auto pid = s.number("PID");
        const auto parent = pid ? s.number("parent PID") : std::nullopt;
        const auto path = parent ? s.quoted("image path", kMaxPathLength) : std::nullopt;
        if (!path)
            return;
        p.pid = *pid;
        p.parent = *parent;
        p.path = *path;
        while (s.ok() && !s.atEnd()) {
            if (const auto cpu = s.option("cpu")) {
                const auto v = parseNonNegative(*cpu, kMaxTime);
                if (!v)
                    return (void)s.fail("bad CPU seconds '" + *cpu + "'");
                p.cpuSeconds = *v;
            } else if (const auto threads = s.option("threads")) {
                const auto v = parseU32(*threads);
                if (!v)
                    return (void)s.fail("bad thread count '" + *threads + "'");
                p.threads = *v;
            } else if (!s.finish()) {
                return;
            }
        }
        // The PID is claimed only after the whole line has parsed, so a faulty line does not make
        // a corrected second one a duplicate. Start events are not entered here and may name a PID
        // that a process line declares.
        if (!m_processIds.insert(p.pid).second)
            return (void)s.fail("process " + std::to_string(p.pid) + " is declared twice");
        m_result.scenario.processes.push_back(std::move(p));
    }

    void route(Statement& s) {
        const auto dest = s.address("route destination");
        const auto mask = dest ? s.address("route mask") : std::nullopt;
        if (mask && s.finish())
            m_result.scenario.routes.push_back({*dest, *mask});
    }

    void endpoint(Statement& s) {
        EndpointDecl e;
        const auto proto = s.word("endpoint protocol");
        if (!proto)
            return;
        if (toLowerAscii(*proto) != "tcp" && toLowerAscii(*proto) != "udp")
            return (void)s.fail("endpoint protocol must be tcp or udp, not '" + *proto + "'");
        e.tcp = toLowerAscii(*proto) == "tcp";
        const auto local = s.addressPort("local address");
        if (!local)
            return;
        if (!local->port)
            return (void)s.fail("the local address needs a port");
        e.localAddress = local->address;
        e.localPort = *local->port;
        if (const Token* t = s.peek(); t && t->text.find(':') != std::string::npos) {
            const auto remote = s.addressPort("remote address");
            if (!remote || !remote->port)
                return (void)s.fail("bad remote address '" + t->text + "'");
            e.remoteAddress = remote->address;
            e.remotePort = *remote->port;
        }
        const auto pid = s.number("PID");
        if (!pid)
            return;
        e.pid = *pid;
        e.listening = s.optionalWord("listen");
        if (s.finish())
            m_result.scenario.endpoints.push_back(e);
    }

    void host(Statement& s) {
        const auto name = s.word("host name");
        // Names are not checked for duplicates, so one name can be given several addresses by
        // several lines.
        const auto address = name ? s.address("host address") : std::nullopt;
        if (address && s.finish())
            m_result.scenario.hosts.push_back({*name, *address});
    }

    void file(Statement& s, int number) {
        FileDecl f;
        const auto path = s.quoted("file path", kMaxPathLength);
        if (!path)
            return;
        // Splitting the path here ensures that a stored FileDecl has only components that stay
        // below the drive folder.
        const auto components = driveCComponents(*path);
        if (!components)
            return (void)s.fail("'" + *path + "' is not a file of drive C:");
        f.windowsPath = *path;
        f.components = *components;
        f.line = number;
        if (const auto copy = s.option("copy")) {
            if (copy->empty())
                return (void)s.fail("copy= needs a host path");
            f.copyFrom = *copy;
        }
        if (s.finish())
            m_result.scenario.files.push_back(std::move(f));
    }

    void thread(Statement& s, int number) {
        const auto tid = s.number("thread ID");
        const auto pid = tid ? s.number("PID") : std::nullopt;
        // The line must be complete before the ID is entered in the set, so a malformed line
        // claims no thread ID.
        if (!pid || !s.finish())
            return;
        if (*tid == 0)
            return (void)s.fail("a thread ID is never 0");
        if (!m_threadIds.insert(*tid).second)
            return (void)s.fail("thread " + std::to_string(*tid) + " is declared twice");
        m_result.scenario.threads.push_back({*tid, *pid, number});
    }

    void module(Statement& s, int number) {
        const auto pid = s.number("PID");
        const auto address = pid ? s.number("module address") : std::nullopt;
        const auto path = address ? s.quoted("module path", kMaxPathLength) : std::nullopt;
        if (!path || !s.finish())
            return;
        if (*address == 0)
            return (void)s.fail("a module address is never 0");
        // The same address may be used in different processes, so the key joins both: PID 4 at
        // 0x400000 gives 0x400400000. The cast comes before the shift because a 32-bit value
        // cannot be shifted by 32.
        if (!m_moduleSlots.insert(uint64_t(*pid) << 32 | *address).second)
            return (void)s.fail("process " + std::to_string(*pid) + " already has a module at that address");
        m_result.scenario.modules.push_back({*pid, *address, *path, number});
    }

    // Threads and modules belong to a process of the scenario: one declared by a process line or
    // started by a start event, wherever in the file that stands.
    void checkOwners() {
        // Works on a copy, so PIDs from start events widen this check without counting as declared
        // processes. It has to wait for the end of the file, as an owner may stand below its
        // thread or module.
        std::unordered_set<uint32_t> pids = m_processIds;
        for (const TimedEvent& e : m_result.scenario.timeline)
            if (const auto* start = std::get_if<StartEvent>(&e.event))
                pids.insert(start->pid);
        for (const ThreadDecl& t : m_result.scenario.threads)
            if (!pids.count(t.pid))
                report(t.line, "thread " + std::to_string(t.tid) + " belongs to process " +
                                   std::to_string(t.pid) + ", which the scenario does not declare");
        for (const ModuleDecl& m : m_result.scenario.modules)
            if (!pids.count(m.pid))
                report(m.line, "module \"" + m.path + "\" belongs to process " + std::to_string(m.pid) +
                                   ", which the scenario does not declare");
    }

    std::string m_fileName;
    ScenarioParseResult m_result;
    // What has been declared so far, looked up for every declaration: a generated scenario may
    // declare hundreds of thousands of processes.
    std::unordered_set<uint32_t> m_processIds;
    std::unordered_set<uint32_t> m_threadIds;
    std::unordered_set<uint64_t> m_moduleSlots; // PID in the high half, load address in the low
};

} // namespace

std::optional<std::vector<std::string>> driveCComponents(const std::string& windowsPath) {
    // Four characters are the least a file can have, such as `C:\a`; the bare root is refused. The
    // drive letter may be in either case.
    if (windowsPath.size() < 4 || toLowerAscii(windowsPath.substr(0, 3)) != "c:\\")
        return std::nullopt;
    std::vector<std::string> parts;
    std::string rest = windowsPath.substr(3);
    size_t pos = 0;
    // For `C:\A\B` the rest is `A\B`: the first round takes `A` up to the backslash at 1 and moves
    // to 2, the second finds no backslash, takes `B` and stops.
    while (true) {
        const size_t end = rest.find('\\', pos);
        std::string part = rest.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        // A doubled or trailing backslash shows up as an empty part. A slash would split one
        // component into two on the host, and a zero byte would cut the name short in a C string,
        // so both are refused.
        if (part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos ||
            part.find('\0') != std::string::npos)
            return std::nullopt;
        parts.push_back(std::move(part));
        if (end == std::string::npos)
            break;
        pos = end + 1;
    }
    return parts;
}

ScenarioParseResult parseScenario(const std::string& text, const std::string& fileName) {
    ScenarioBuilder builder(fileName);
    // Editors that save UTF-8 with a byte order mark put it before the first statement.
    constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
    std::istringstream in(text.starts_with(kUtf8Bom) ? text.substr(kUtf8Bom.size()) : text);
    std::string line;
    int number = 0;
    while (std::getline(in, line))
        builder.line(line, ++number);
    return builder.finish();
}

EventParseResult parseEvent(const std::string& text) {
    EventParseResult result;
    Tokens tokens = tokenize(text);
    if (!tokens.error.empty()) {
        result.error = tokens.error;
        return result;
    }
    Statement s(std::move(tokens.items));
    // Empty text needs no case of its own: the statement has no token, and the error becomes
    // `missing event`.
    result.event = parseEventStatement(s);
    if (!s.ok()) {
        // Keeps the promise of the result type that an event and an error are never both present.
        result.event.reset();
        result.error = s.error();
    }
    return result;
}

} // namespace hv::sim
