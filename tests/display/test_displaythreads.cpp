// The display path on several threads: window levels give every pixel value the index of the
// level rule on one thread and on eight, and display work leaves no core spinning after it.
#include "display/displaymanager.h"
#include "display/image.h"
#include "display/imagemath.h"
#include "display/volumemath.h"
#include "displaytestutil.h"
#include "testutil.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <QDir>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <climits>
#include <map>
#include <sys/syscall.h>
#include <unistd.h>
#include <functional>
#include <thread>

using namespace scint;
using namespace scint::test;

namespace {

ColorMapData TestMap() {
    ColorMapData map{};
    for (int i = 0; i < 256; ++i) {
        map[3 * i] = static_cast<uint8_t>(255 - i);
        map[3 * i + 1] = static_cast<uint8_t>(i);
        map[3 * i + 2] = static_cast<uint8_t>(i * 7);
    }
    return map;
}

TEST(ImageScale, EveryPixelValueTakesTheIndexOfTheLevelRule) {
    // Every int16 value once (a 256 x 256 frame), and every byte value once.
    std::vector<int16_t> wide(65536);
    for (int i = 0; i < 65536; ++i) wide[static_cast<size_t>(i)] = static_cast<int16_t>(i - 32768);
    std::vector<uint8_t> bytes(256);
    for (int i = 0; i < 256; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    struct Case {
        int upper, lower;
        bool nonneg;
    };
    const Case cases[] = {
        {100, 0, true},         {100, 0, false},          {100, -10, false},       {1000, 0, true},
        {32000, 0, true},       {32767, -32768, false},   {1, 0, true},            {2, 0, true},
        {3, 0, true},           {257, 0, true},           {300, 299, true},        {7, 7, true},
        {5, 6, true},           {0, -1, false},           {-100, -300, false},     {40000, -5000, false},
        {INT_MAX / 2, INT_MIN / 2, false}, {100000, 99990, true}, {-40000, -50000, false}, {255, 254, true},
    };
    const ColorMapData map = TestMap();
    for (const Case& c : cases) {
        for (const int bpp : {2, 1}) {
            const int w = bpp == 2 ? 256 : 16, h = bpp == 2 ? 256 : 16;
            const void* frame = bpp == 2 ? static_cast<const void*>(wide.data()) : static_cast<const void*>(bytes.data());
            std::vector<uint8_t> idx(static_cast<size_t>(w) * h, 77);
            QImage bmp(w, h, QImage::Format_RGB32);
            ScaleFrame(frame, bpp, w, h, c.upper, c.lower, c.nonneg, map.data(), idx.data(), &bmp);
            int wrong = 0, wrongcolour = 0, first = INT_MIN;
            for (int i = 0; i < w * h; ++i) {
                const int v = bpp == 2 ? wide[static_cast<size_t>(i)] : bytes[static_cast<size_t>(i)];
                const int want = ScaleIndex(v, c.upper, c.lower, c.nonneg);
                if (idx[static_cast<size_t>(i)] != want) {
                    if (!wrong) first = v;
                    ++wrong;
                }
                const QRgb colour = qRgb(map[3 * want], map[3 * want + 1], map[3 * want + 2]);
                wrongcolour += bmp.pixel(i % w, i / w) != colour;
            }
            EXPECT_EQ(wrong, 0) << "window " << c.lower << ".." << c.upper << " bpp " << bpp << ", first at " << first;
            EXPECT_EQ(wrongcolour, 0) << "window " << c.lower << ".." << c.upper << " bpp " << bpp;
        }
    }
}

TEST(ImageScale, EightThreadsGiveTheFrameOfOne) {
    // Large enough to be shared out; values across the whole int16 range.
    const int w = 2000, h = 1500;
    std::vector<int16_t> frame(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<int16_t>((i * 2654435761u) >> 16);
    const ColorMapData map = TestMap();
    auto scale = [&](int threads, std::vector<uint8_t>& idx, QImage& bmp) {
        test::ThreadCount t(threads);
        idx.assign(frame.size(), 0);
        bmp = QImage(w, h, QImage::Format_RGB32);
        ScaleFrame(frame.data(), 2, w, h, 20000, -3000, false, map.data(), idx.data(), &bmp);
    };
    std::vector<uint8_t> one, eight;
    QImage bone, beight;
    scale(1, one, bone);
    scale(8, eight, beight);
    EXPECT_EQ(one, eight);
    EXPECT_EQ(bone, beight);
}

// What the scheduler knows of one thread of this process: its state letter (R running or
// runnable, S sleeping, ...) and how often it has been switched off a core. A thread that waits
// on a condition is S and is switched nowhere while nobody wakes it, however busy the machine;
// a thread that spins is R, or, preempted by other work, gathers switches.
struct ThreadState {
    char state = '?';
    long long switches = -1;
};

std::map<int, ThreadState> OtherThreads() {
    std::map<int, ThreadState> out;
    const int self = static_cast<int>(syscall(SYS_gettid));
    const QStringList tids = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& tid : tids) {
        if (tid.toInt() == self) continue;
        ThreadState t;
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
        if (!stat.open(QIODevice::ReadOnly)) continue;  // ended meanwhile
        const QByteArray line = stat.readAll();
        // The state follows the command name, which is in parentheses and may hold spaces.
        const qsizetype close = line.lastIndexOf(')');
        if (close < 0 || close + 2 >= line.size()) continue;
        t.state = line[close + 2];
        QFile status(QStringLiteral("/proc/self/task/%1/status").arg(tid));
        if (!status.open(QIODevice::ReadOnly)) continue;
        long long sum = 0;
        for (const QByteArray& l : status.readAll().split('\n'))
            if (l.startsWith("voluntary_ctxt_switches:") || l.startsWith("nonvoluntary_ctxt_switches:"))
                sum += l.mid(l.indexOf(':') + 1).trimmed().toLongLong();
        t.switches = sum;
        out[tid.toInt()] = t;
    }
    return out;
}

QString Describe(const std::map<int, ThreadState>& threads) {
    QStringList parts;
    for (const auto& [tid, t] : threads) parts << QStringLiteral("%1:%2/%3").arg(tid).arg(QChar(t.state)).arg(t.switches);
    return parts.join(QLatin1Char(' '));
}

bool AllAsleep(const std::map<int, ThreadState>& threads) {
    return std::all_of(threads.begin(), threads.end(), [](const auto& e) { return e.second.state == 'S'; });
}

TEST(DisplayThreads, NoCoreSpinsAfterDisplayWork) {
    QTemporaryDir dir;
    DatasetSpec spec;
    spec.type = 1;
    spec.width = spec.height = 128;
    spec.nframes = 120;
    spec.nframephase[0] = 120;
    const QString dynamic = dir.filePath(QStringLiteral("dynamic.img"));
    {
        QFile f(dynamic);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray frames;
        for (int k = 0; k < spec.nframes; ++k) frames += Frame16(128, 128, [k](int x, int y) { return (x * y + k) % 900; });
        f.write(DatasetBytes(spec, frames));
    }
    const int w = 2000, h = 1500;
    std::vector<int16_t> big(static_cast<size_t>(w) * h, 300);
    std::vector<uint8_t> idx(big.size());
    QImage bmp(w, h, QImage::Format_RGB32);
    const ColorMapData map = TestMap();
    std::vector<int16_t> filtered(512 * 512, 100);
    ResampleParams rp;
    rp.W = rp.H = 128;
    rp.cols2 = rp.rows2 = 128;
    rp.n2 = 64;
    std::vector<int16_t> volume(static_cast<size_t>(128) * 128 * 64, 50), resampled(static_cast<size_t>(128) * 128 * 64);
    DisplayManager page;
    struct Case {
        const char* what;
        std::function<void()> work;
    };
    const Case cases[] = {
        {"window levels of a large frame",
         [&] { ScaleFrame(big.data(), 2, w, h, 600, 0, true, map.data(), idx.data(), &bmp); }},
        {"one window for all frames of a dynamic study", [&] { ASSERT_TRUE(Image::Open(&page, dynamic, 1)); }},
        {"filtering a 512 x 512 frame", [&] { Filter2(filtered.data(), 512, 512, FilterParams{}); }},
        {"resampling a second volume", [&] { ResampleVolume(volume.data(), rp, 0, 64, resampled.data()); }},
    };
    test::ThreadCount threads(8);
    for (const Case& c : cases) {
        c.work();
        c.work();
        // Helpers that were offered the work but came late may still be on their way back to
        // sleep on a busy machine: wait (generously) until every other thread is asleep.
        std::map<int, ThreadState> before = OtherThreads();
        for (int i = 0; i < 60000 && !AllAsleep(before); i += 10) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            before = OtherThreads();
        }
        ASSERT_TRUE(AllAsleep(before)) << c.what << ": threads still awake after a minute: " << Describe(before).toStdString();
        // Idle threads must wait on a condition: over an idle spell none of them runs or is
        // switched, which no load on the machine can change.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        const std::map<int, ThreadState> after = OtherThreads();
        for (const auto& [tid, t] : before) {
            const auto it = after.find(tid);
            if (it == after.end()) continue;  // a thread that ended is not spinning
            EXPECT_EQ(it->second.state, 'S') << c.what << ", thread " << tid;
            EXPECT_EQ(it->second.switches, t.switches) << c.what << ", thread " << tid << " woke during the idle spell";
        }
    }
}

}  // namespace
