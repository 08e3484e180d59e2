#include "interchange/dicomimporttrace.h"

#include "admin/dicomtrace.h"

#include <algorithm>

namespace scint {
namespace {

// Mode-0 values are cut for the trace line.
constexpr qsizetype kInfoValueMax = 1000;

QByteArray Vr(const DicomElement& e) {
    QByteArray v(e.vr, 2);
    for (char& c : v)
        if (uchar(c) < 0x20 || uchar(c) > 0x7E) c = '?';
    return v;
}

bool DispatchedGroup(uint16_t g) {
    switch (g) {
    case 0x0008: case 0x0009: case 0x0010: case 0x0018: case 0x0019: case 0x0020: case 0x0021:
    case 0x0028: case 0x0040: case 0x0054: case 0x0070: case 0x2001: case 0x2005: case 0x3001:
    case 0x7051: case 0x7FE0: case 0x7FE3: case 0xFFFE:
        return true;
    default:
        return g >= 0x6000 && g <= 0x601E && (g & 1) == 0;
    }
}

// -1: no line; 0 value as text; 1 tag and length; 2 signed 16-bit value; 3 32-bit value.
int InfoMode(const DicomElement& e) {
    const uint16_t g = e.group, el = e.element;
    const bool overlay = g >= 0x6000 && g <= 0x601E && (g & 1) == 0;
    if (el == 0x0000 && DispatchedGroup(g) && g != 0xFFFE) return 3;
    if (g == 0x2001 && (el == 0x1017 || el == 0x1018)) return 3;
    if (g == 0x0009 || (g == 0x3001 && el == 0x1001) || (g == 0x7FE3 && (el == 0x1001 || el == 0x103F))) return -1;
    if (overlay && (el == 0x0010 || el == 0x0011 || el == 0x0012 || el == 0x0100 || el == 0x3000)) return -1;
    if (e.entered || g == 0xFFFE || !DispatchedGroup(g)) return 1;
    if (g == 0x0028 && ((el >= 0x1101 && el <= 0x1103) || (el >= 0x1201 && el <= 0x1203))) return 1;
    if (g == 0x0054 && (el == 0x0032 || el == 0x0090 || el == 0x0220)) return 1;
    if (g == 0x7FE0 || g == 0x7051 || g == 0x7FE3) return 1;
    if (g == 0x0028 && (el == 0x0002 || el == 0x0006 || el == 0x0010 || el == 0x0011 || el == 0x0100)) return 2;
    if (g == 0x0054 && (el == 0x0011 || el == 0x0021 || el == 0x0101 || el == 0x1330)) return 2;
    return 0;
}

}  // namespace

QByteArray DicomImportTrace::ListLine(const DicomElement& e) {
    if (e.explicitVr && e.group != 0xFFFE)
        return QString::asprintf("%04hX:%04hX %s %04hX\r\n", e.group, e.element, Vr(e).constData(), e.length16).toLatin1();
    return QString::asprintf("%04hX:%04hX %08lX\r\n", e.group, e.element, (unsigned long)e.length).toLatin1();
}

QByteArray DicomImportTrace::InfoLine(const DicomElement& e, const QByteArray& bytes) {
    const int mode = InfoMode(e);
    const int length = int(e.length);
    auto value = [&](qsizetype n) {
        if (e.entered) return QByteArray();
        return bytes.mid(e.valueOffset, std::min<qsizetype>(qsizetype(e.length), n));
    };
    switch (mode) {
    case 0: {
        QByteArray v = value(kInfoValueMax);
        const qsizetype nul = v.indexOf('\0');
        if (nul >= 0) v.truncate(nul);
        return QString::asprintf("[%04x][%04x],%d:", e.group, e.element, length).toLatin1() + v + "\r\n";
    }
    case 1: return QString::asprintf("[%04x][%04x],%d\r\n", e.group, e.element, length).toLatin1();
    case 2: {
        const QByteArray v = value(2);
        const int16_t n = v.size() >= 2 ? int16_t(uint8_t(v[0]) | (uint8_t(v[1]) << 8)) : 0;
        return QString::asprintf("[%04x][%04x],%d:%d\r\n", e.group, e.element, length, n).toLatin1();
    }
    case 3: {
        const QByteArray v = value(4);
        long n = 0;
        if (v.size() >= 4)
            n = long(int32_t(uint32_t(uint8_t(v[0])) | (uint32_t(uint8_t(v[1])) << 8) | (uint32_t(uint8_t(v[2])) << 16) |
                             (uint32_t(uint8_t(v[3])) << 24)));
        return QString::asprintf("[%04x][%04x],%d:%ld\r\n", e.group, e.element, length, n).toLatin1();
    }
    default: return {};
    }
}

void DicomImportTrace::Meta(const DicomElement& e) {
    if (level_ == 3)
        ShowDicomTrace(config_, QString::asprintf("Group: %04hX elem: %04hX VR: %s length: %04hX", e.group, e.element,
                                      Vr(e).constData(), e.length16));
}

void DicomImportTrace::Element(const DicomElement& e, const QByteArray& bytes) {
    switch (level_) {
    case 3:
        if (e.explicitVr && e.group != 0xFFFE)
            ShowDicomTrace(config_, QString::asprintf("Filepos: %08lX Group: %04hX elem: %04hX VR: %s length: %04hX",
                                          (unsigned long)e.offset, e.group, e.element, Vr(e).constData(), e.length16));
        else
            ShowDicomTrace(config_, QString::asprintf("Group: %04hX elem: %04hX length: %08lX", e.group, e.element,
                                          (unsigned long)e.length));
        break;
    case 4: list_ += ListLine(e); break;
    case 5: info_ += InfoLine(e, bytes); break;
    default: break;
    }
}

void DicomImportTrace::Note(const DicomImportConfig& config, const QString& text) {
    const QByteArray line = text.toLatin1() + "\r\n";
    switch (config.testdicom) {
    case 3: ShowDicomTrace(config, text); break;
    case 4: LogDICOMElements(line); break;
    case 5: LogDICOMInfo(line); break;
    default: break;
    }
}

void DicomImportTrace::Flush() {
    if (!list_.isEmpty()) LogDICOMElements(list_);
    if (!info_.isEmpty()) LogDICOMInfo(info_);
    list_.clear();
    info_.clear();
}

}  // namespace scint
