// Checks that the JSON writer spells every number exactly as std::to_chars'
// shortest form does (the documents' text before the writer got its own
// formatter) and that the reader gets back what std::from_chars gets, over
// far more values than a test could afford:
//   - every finite float of the given bit-pattern range (default: all of them),
//   - 'doubles' random doubles (default 10^8) plus doubles of the shapes
//     documents hold: whole numbers, short decimals, powers and their neighbours,
//   - 'texts' random decimal texts of up to 20 digits (default 10^7), read
//     as floats and as doubles.
//
//   check_number_text [first-bits last-bits [doubles [texts]]]
//
// Prints the counts; exits 1 on mismatches, the first few listed.
#include <scene_assimp/base/b_json.h>
#include <scene_assimp/base/stream/b_stream.h>

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace base;

std::uint64_t mismatches = 0;

// Writes 'values' as one array and compares it with to_chars' texts.
template <class F>
void check(const std::vector<F>& values) {
    Stream stream = memoryStream();
    {
        JSONAttrWriter writer(stream);
        writer.writeNumbers(values.data(), values.size(), 1, 1);
    }
    const auto& bytes = static_cast<MemoryStreamWorker*>(stream.worker())->bytes();
    const char* text = reinterpret_cast<const char*>(bytes.data());
    const char* end = text + bytes.size();
    const char* at = text + 1; // '['
    for (const F value : values) {
        char expected[64];
        const char* expectedEnd = std::to_chars(expected, expected + sizeof(expected), value).ptr;
        const auto length = std::size_t(expectedEnd - expected);
        const char* next = at;
        while (next < end && *next != ',' && *next != ']')
            ++next;
        if (std::size_t(next - at) != length || std::memcmp(at, expected, length) != 0) {
            if (mismatches++ < 20)
                std::printf("mismatch: %.*s written, %.*s expected (%a)\n", int(next - at), at,
                            int(length), expected, double(value));
        }
        at = next + 1;
    }
    // And back: every shortest text reads as the value it came from.
    stream.setPosition(0, seekBegin);
    JSONAttrReader reader(stream);
    std::span<const F> back;
    if (!reader.readNumbers(back, 1) || back.size() != values.size() ||
        std::memcmp(back.data(), values.data(), values.size() * sizeof(F)) != 0) {
        if (mismatches++ < 20)
            std::printf("a batch of %zu did not read back\n", values.size());
    }
}

// Reads 'texts' (one array) as F and compares with from_chars.
template <class F>
void checkReading(const std::vector<std::string>& texts) {
    std::string document = "[";
    for (const auto& text : texts)
        document += text + ",";
    document.back() = ']';
    Stream stream = memoryStream("texts", vector<std::uint8_t>(document.begin(), document.end()));
    JSONAttrReader reader(stream);
    std::span<const F> numbers;
    if (!reader.readNumbers(numbers, 1) || numbers.size() != texts.size()) {
        ++mismatches;
        std::printf("texts did not read\n");
        return;
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        F expected{};
        std::from_chars(texts[i].data(), texts[i].data() + texts[i].size(), expected);
        if (std::memcmp(&expected, &numbers[i], sizeof(F)) != 0 && mismatches++ < 20)
            std::printf("read mismatch: %s as %a, from_chars %a\n", texts[i].c_str(),
                        double(numbers[i]), double(expected));
    }
}

template <class F>
struct Batch {
    std::vector<F> values;
    std::uint64_t checked = 0;
    void add(F value) {
        if (!std::isfinite(value))
            return;
        values.push_back(value);
        if (values.size() == (1u << 20))
            flush();
    }
    void flush() {
        check(values);
        checked += values.size();
        values.clear();
    }
};

} // namespace

int main(int argc, char** argv) {
    const std::uint64_t first = argc > 2 ? std::strtoull(argv[1], nullptr, 0) : 0;
    const std::uint64_t last = argc > 2 ? std::strtoull(argv[2], nullptr, 0) : 0xFFFFFFFFu;
    const std::uint64_t doubles = argc > 3 ? std::strtoull(argv[3], nullptr, 0) : 100000000;
    const std::uint64_t texts = argc > 4 ? std::strtoull(argv[4], nullptr, 0) : 10000000;

    Batch<float> floats;
    for (std::uint64_t bits = first; bits <= last; ++bits) {
        float value;
        const auto pattern = std::uint32_t(bits);
        std::memcpy(&value, &pattern, sizeof(value));
        floats.add(value);
    }
    floats.flush();

    Batch<double> wide;
    std::mt19937_64 random(31);
    for (std::uint64_t i = 0; i < doubles; ++i) {
        const std::uint64_t pattern = random();
        double value;
        std::memcpy(&value, &pattern, sizeof(value));
        wide.add(value);
    }
    // Whole numbers, short decimals and powers of two and ten, each with
    // its neighbours: the shapes where the layout and the exact-integer
    // rule change.
    for (std::int64_t i = -100000; i <= 100000; ++i) {
        for (double scale : {1.0, 0.1, 0.001, 1e-7, 1e5, 1e15, 1e17}) {
            const double value = double(i) * scale;
            wide.add(value);
            wide.add(std::nextafter(value, HUGE_VAL));
            wide.add(std::nextafter(value, -HUGE_VAL));
        }
    }
    for (int e = -1074; e <= 1023; ++e) {
        const double power = std::ldexp(1.0, e);
        for (double value : {power, std::nextafter(power, 0.0), std::nextafter(power, HUGE_VAL)})
            wide.add(value);
    }
    for (int e = -323; e <= 308; ++e) {
        const double power = std::pow(10.0, e);
        for (double value : {power, std::nextafter(power, 0.0), std::nextafter(power, HUGE_VAL)})
            wide.add(value);
    }
    wide.flush();

    // Random decimals: 1 to 20 digits, the point anywhere or nowhere, an
    // exponent or none (texts beyond the range read as from_chars fails, and
    // are skipped).
    std::vector<std::string> batch;
    std::uint64_t read = 0;
    for (std::uint64_t i = 0; i < texts; ++i) {
        std::string text;
        const int digits = int(random() % 20) + 1;
        const int point = int(random() % (digits + 1));
        for (int d = 0; d < digits; ++d) {
            if (d == point && d)
                text += '.';
            text += char('0' + random() % 10);
        }
        if (text.size() > 1 && text[0] == '0' && text[1] != '.')
            text[0] = '1'; // JSON has no leading zeros
        // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on
        // string concatenation and insertion of literals here.
        if (random() % 2) {
            text += 'e';
            text += std::to_string(int(random() % 90) - 45);
        }
        if (random() % 2)
            text.insert(text.begin(), '-');
        float f;
        double d;
        const char* last = text.data() + text.size();
        if (std::from_chars(text.data(), last, f).ec != std::errc() ||
            std::from_chars(text.data(), last, d).ec != std::errc())
            continue; // beyond the range: the reader's own rule, not from_chars'
        batch.push_back(std::move(text));
        if (batch.size() == 100000 || i + 1 == texts) {
            checkReading<float>(batch);
            checkReading<double>(batch);
            read += batch.size();
            batch.clear();
        }
    }
    if (!batch.empty()) {
        checkReading<float>(batch);
        checkReading<double>(batch);
        read += batch.size();
    }

    std::printf("floats checked: %" PRIu64 ", doubles checked: %" PRIu64 ", texts read: %" PRIu64
                ", mismatches: %" PRIu64 "\n",
                floats.checked, wide.checked, read, mismatches);
    return mismatches ? 1 : 0;
}
