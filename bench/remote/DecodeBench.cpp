// Decoding speed of the two largest device messages, each measured beside a
// plain memcpy of the same bytes in the same run:
//  - a map point reply with 40960 records (the per-pass fetch limit);
//  - a tracked frame holding two raw 1280x720 images, a pose, key points and
//    a frame value, decoded the way the receiver does (images cloned).
#include "remote/protocol/MessageAcceptance.h"
#include "remote/protocol/MessageDecoders.h"
#include "remote/protocol/StereoImageDecoder.h"

#include <opencv2/core.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

using namespace qz::varnelcore::slam::event::remote;

namespace {

// Appends the bytes of v as they lie in memory, in the machine's own byte order. T must be
// trivially copyable; whole structs go through here too, including any padding they have.
template <typename T>
void put(std::vector<uint8_t>& b, T v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    b.insert(b.end(), p, p + sizeof(T));
}

// Writes 8 + 2 + 2 = 12 bytes. The benchmarks in main skip exactly this many before they hand a
// body to a decoder, so the two must change together.
std::vector<uint8_t> header(uint16_t type) {
    std::vector<uint8_t> m;
    put<uint64_t>(m, 123456789);
    put<uint16_t>(m, type);
    put<uint16_t>(m, 0);
    return m;
}

// The count is sent in 16 bits, so at most 65535 records fit. The loop index is wider, so it
// cannot wrap before it reaches n.
std::vector<uint8_t> mapPointReply(uint16_t n) {
    std::vector<uint8_t> m = header(msgtype::kMapPointList);
    put<uint16_t>(m, n);
    for (uint32_t i = 0; i < n; ++i) {
        // Value-initialised, so the fields not set below are zero and the message is the same on
        // every run.
        RemoteMapPointInfo r{};
        r.id = 1000000 + i;
        r.mapId = 1;
        r.position[0] = float(i) * 0.01f;
        put(m, r);
    }
    return m;
}

std::vector<uint8_t> trackedFrame(uint32_t w, uint32_t h) {
    // The parts are collected first because the message lists all types and sizes ahead of the
    // first body.
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> parts;
    std::vector<uint8_t> img;
    put<uint32_t>(img, w);
    put<uint32_t>(img, h);
    put<uint16_t>(img, 1);
    // These six bytes complete a 16-byte image header: 4 + 4 + 2 + 6.
    img.insert(img.end(), {0, 0, 0, 2, 0, 0});
    // Two images of w * h bytes follow each other, 1843200 bytes for 1280 x 720. The factor 2ull
    // keeps the product in 64 bits.
    for (uint64_t i = 0; i < 2ull * w * h; ++i) img.push_back(uint8_t(i * 31));
    parts.push_back({msgtype::kStereoImage, std::move(img)});
    std::vector<uint8_t> pose;
    for (float f : {1.f, 0.f, 0.f, 0.f, 1.f, 2.f, 3.f}) put(pose, f);
    parts.push_back({msgtype::kPose, std::move(pose)});
    // Two key point lists are added, told apart by the first byte of their body. Each holds 500
    // points as 1000 floats.
    for (uint8_t list = 0; list < 2; ++list) {
        std::vector<uint8_t> kp{list, 0};
        put<uint16_t>(kp, 1);
        put<uint32_t>(kp, 500);
        for (int i = 0; i < 1000; ++i) put<float>(kp, float(i));
        kp.insert(kp.end(), {0, 0, 0, 0});
        put<uint32_t>(kp, 500);
        kp.insert(kp.end(), 63, 0x55);
        parts.push_back({msgtype::kKeyPointList, std::move(kp)});
    }
    std::vector<uint8_t> fv;
    put<uint64_t>(fv, 42);
    parts.push_back({msgtype::kFrameValue, std::move(fv)});

    std::vector<uint8_t> m = header(0);
    // After the 12-byte header come the count and one 8-byte entry for each part. With the five
    // parts built here the bodies start at 12 + 4 + 5 * 8 = 56.
    put<uint32_t>(m, uint32_t(parts.size()));
    for (auto& [t, b] : parts) {
        put<uint16_t>(m, t);
        put<uint16_t>(m, 0);
        put<uint32_t>(m, uint32_t(b.size()));
    }
    // Bodies follow in the order of the entries. No offsets are written, so a reader finds each
    // body by adding up the sizes before it, and a different order here would break that.
    for (auto& [t, b] : parts) m.insert(m.end(), b.begin(), b.end());
    return m;
}

// Best bytes per second over several rounds of at least 50 ms each.
double throughput(uint64_t bytes, const std::function<void()>& run) {
    using clock = std::chrono::steady_clock;
    double best = 0;
    for (int round = 0; round < 7; ++round) {
        uint64_t iterations = 0;
        const auto start = clock::now();
        std::chrono::duration<double> elapsed{};
        // The work runs at least once, then repeats until 50 ms have passed, so short decodes are
        // not lost in the clock's resolution. A message of 2000000 bytes decoded 100 times in 0.05
        // s gives 4e9 bytes per second.
        do {
            run();
            ++iterations;
            elapsed = clock::now() - start;
        } while (elapsed.count() < 0.05);
        best = std::max(best, double(bytes) * double(iterations) / elapsed.count());
    }
    return best;
}

// Writes to a volatile may not be optimised away, so storing a value from each result here keeps
// the measured work in the program.
volatile uint64_t g_sink;

}  // namespace

int main() {
    const auto mp = mapPointReply(40960);
    std::vector<uint8_t> copy(mp.size());
    std::vector<RemoteMapPointInfo> points;
    const double mpDecode = throughput(mp.size(), [&] {
        // The acceptance check belongs to the measured time. A refused message aborts, since
        // skipping the decode would otherwise show up as a very high rate.
        if (!acceptMessage(mp.data(), mp.size(), msgtype::kMapPointList)) std::abort();
        decodeMapPointList(mp.data() + 12, mp.size() - 12, points);
        g_sink = points.back().id;
    });
    // The baseline copies into a buffer allocated beforehand, so it measures the copy and no
    // allocation.
    const double mpCopy = throughput(mp.size(), [&] {
        std::memcpy(copy.data(), mp.data(), mp.size());
        g_sink = copy[copy.size() / 2];
    });

    const auto tf = trackedFrame(1280, 720);
    std::vector<uint8_t> tfCopy(tf.size());
    std::vector<CombinedEntry> entries;
    std::vector<KeyPoint2D> kps;
    // Declared outside the lambda so that the last cloned pair outlives each pass; the next pass
    // replaces it.
    cv::Mat keptLeft, keptRight;
    const double tfDecode = throughput(tf.size(), [&] {
        if (!acceptCombinedMessage(tf.data(), tf.size())) std::abort();
        parseCombinedBody(tf.data() + 12, tf.size() - 12, entries);
        for (const auto& e : entries) {
            const uint8_t* b = e.object.body();
            const uint64_t s = e.object.bodySize();
            switch (e.object.type) {
            case msgtype::kStereoImage: {
                cv::Mat l, r;
                if (!decodeStereoImages(b, s, l, r)) std::abort();
                // clone makes a deep copy, so the kept images do not depend on the message buffer.
                // Both copies are part of the measured cost.
                keptLeft = l.clone();
                keptRight = r.clone();
                break;
            }
            case msgtype::kPose: {
                SE3f p;
                decodePose(b, s, p);
                break;
            }
            case msgtype::kKeyPointList: {
                uint8_t list;
                decodeKeyPointList(b, s, list, kps);
                break;
            }
            case msgtype::kFrameValue:
                g_sink = decodeFrameValue(b, s);
                break;
            }
        }
    });
    const double tfCopyRate = throughput(tf.size(), [&] {
        std::memcpy(tfCopy.data(), tf.data(), tf.size());
        g_sink = tfCopy[tfCopy.size() / 2];
    });

    const double mb = 1e6;
    std::printf("map point reply: %zu bytes, decode %.0f MB/s, memcpy %.0f MB/s\n", mp.size(), mpDecode / mb, mpCopy / mb);
    std::printf("tracked frame: %zu bytes, decode %.0f MB/s, memcpy %.0f MB/s\n", tf.size(), tfDecode / mb, tfCopyRate / mb);
    // The target is a quarter of the memcpy rate from this run: with 8000 MB/s for memcpy,
    // decoding must reach 2000 MB/s. The ratio line after it states the same limit without the
    // machine's speed.
    std::printf("BENCH map_point_reply_decode %.1f MB/s target >= %.1f\n", mpDecode / mb, 0.25 * mpCopy / mb);
    std::printf("BENCH map_point_reply_decode_vs_memcpy %.3f ratio target >= 0.25\n", mpDecode / mpCopy);
    std::printf("BENCH tracked_frame_decode %.1f MB/s target >= %.1f\n", tfDecode / mb, 0.25 * tfCopyRate / mb);
    std::printf("BENCH tracked_frame_decode_vs_memcpy %.3f ratio target >= 0.25\n", tfDecode / tfCopyRate);
    return 0;
}
