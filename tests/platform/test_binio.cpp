#include "platform/binio.h"

#include <QTemporaryFile>
#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <unistd.h>

using namespace scint;

TEST(ByteIO, NumbersAreLittleEndianAndRoundTrip) {
    ByteWriter w;
    w.u8(0xAB);
    w.i8(-2);
    w.i16(-12345);
    w.u16(0xBEEF);
    w.i32(-123456789);
    w.u32(0xDEADBEEF);
    w.f32(1.5f);
    w.f64(-2.25);
    w.f32(std::nanf(""));
    ASSERT_EQ(w.size(), 1 + 1 + 2 + 2 + 4 + 4 + 4 + 8 + 4);
    // Byte order checked on the raw bytes, not only through our own reader.
    const QByteArray& d = w.data();
    EXPECT_EQ(d.mid(4, 2), QByteArray("\xEF\xBE", 2));
    EXPECT_EQ(d.mid(10, 4), QByteArray("\xEF\xBE\xAD\xDE", 4));
    EXPECT_EQ(d.mid(14, 4), QByteArray("\x00\x00\xC0\x3F", 4));  // 1.5f

    ByteReader r(d);
    EXPECT_EQ(r.u8(), 0xAB);
    EXPECT_EQ(r.i8(), -2);
    EXPECT_EQ(r.i16(), -12345);
    EXPECT_EQ(r.u16(), 0xBEEF);
    EXPECT_EQ(r.i32(), -123456789);
    EXPECT_EQ(r.u32(), 0xDEADBEEFu);
    EXPECT_EQ(r.f32(), 1.5f);
    EXPECT_EQ(r.f64(), -2.25);
    EXPECT_TRUE(std::isnan(r.f32()));
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.remaining(), 0);
}

TEST(ByteIO, ShortReadFailsAndYieldsZeros) {
    const QByteArray three("\x01\x02\x03", 3);
    ByteReader r(three);
    EXPECT_EQ(r.u16(), 0x0201);
    EXPECT_EQ(r.i32(), 0);  // only one byte left
    EXPECT_TRUE(r.failed());
    // Everything after a missing field is missing too, even a field that would fit.
    EXPECT_EQ(r.u8(), 0);
    EXPECT_EQ(r.text(4), QString());
    EXPECT_TRUE(r.bytes(2).isEmpty());
    EXPECT_EQ(r.remaining(), 0);
}

TEST(ByteIO, NeedSeekAndSkipAreBoundsChecked) {
    const QByteArray four(4, 'x');
    ByteReader r(four);
    EXPECT_TRUE(r.need(4));
    EXPECT_EQ(r.pos(), 0);
    EXPECT_TRUE(r.skip(3));
    EXPECT_FALSE(r.seek(5));
    EXPECT_TRUE(r.failed());

    ByteReader r2(four);
    EXPECT_FALSE(r2.need(5));
    EXPECT_TRUE(r2.failed());

    ByteReader r3(four);
    EXPECT_FALSE(r3.skip(-1));
    EXPECT_TRUE(r3.failed());

    ByteReader empty(nullptr, 0);
    EXPECT_EQ(empty.u8(), 0);
    EXPECT_TRUE(empty.failed());
}

TEST(ByteIO, TextFieldsKeepAtMostWidthLessOneCharacters) {
    struct Case {
        QString text;
        int width;
        QByteArray written;
        QString readBack;
    };
    const Case cases[] = {
        {QStringLiteral("ABC"), 6, QByteArray("ABC\0\0\0", 6), QStringLiteral("ABC")},
        {QStringLiteral("ABCDEF"), 6, QByteArray("ABCDEF", 6), QStringLiteral("ABCDE")},
        {QStringLiteral("ABCDEFGH"), 6, QByteArray("ABCDEF", 6), QStringLiteral("ABCDE")},
        {QString(), 3, QByteArray(3, '\0'), QString()},
        {QString::fromUtf8("Zoë€"), 5, QByteArray("Zo\xEB\x80\0", 5), QString::fromUtf8("Zoë€")},
        {QStringLiteral("x"), 1, QByteArray("x", 1), QString()},
    };
    for (const Case& c : cases) {
        ByteWriter w;
        w.text(c.text, c.width);
        EXPECT_EQ(w.data(), c.written) << c.text.toStdString();
        ByteReader r(w.data());
        EXPECT_EQ(r.text(c.width), c.readBack) << c.text.toStdString();
        EXPECT_EQ(r.pos(), c.width);
    }
    // The text ends at the first NUL; what follows it means nothing.
    const QByteArray field("AB\0CD", 5);
    ByteReader r(field);
    EXPECT_EQ(r.rawText(5), QByteArray("AB"));
    EXPECT_EQ(r.pos(), 5);
}

TEST(ByteIO, DescriptorHelpersWriteAllAndReadUpToEnd) {
    QTemporaryFile f;
    ASSERT_TRUE(f.open());
    const int fd = ::open(QFile::encodeName(f.fileName()).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    QByteArray big(300000, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    EXPECT_TRUE(WriteBytes(fd, big));
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    EXPECT_EQ(ReadBytes(fd, big.size()), big);
    // At the end of the file a read gives what is there.
    ASSERT_EQ(::lseek(fd, big.size() - 10, SEEK_SET), big.size() - 10);
    EXPECT_EQ(ReadBytes(fd, 100), big.right(10));
    EXPECT_TRUE(ReadBytes(fd, 100).isEmpty());
    ::close(fd);

    EXPECT_FALSE(WriteBytes(-1, big));
    EXPECT_TRUE(ReadBytes(-1, 10).isEmpty());
}

TEST(ByteIO, WriteToAReadOnlyDescriptorFails) {
    QTemporaryFile f;
    ASSERT_TRUE(f.open());
    const int fd = ::open(QFile::encodeName(f.fileName()).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(WriteBytes(fd, QByteArray("abc")));
    ::close(fd);
}
