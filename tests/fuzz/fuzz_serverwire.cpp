// libFuzzer entry for what scint-server and its client read off the network: the statement and
// row-change bodies the server decodes, the result sets, method replies and error replies the
// client decodes. Input: one selector byte, then the body. Besides not crashing, whatever a
// decoder accepts must encode and decode again to the same thing. The SQL of a statement is
// measured as the server measures free SQL before it runs.
#include "store/freesql.h"
#include "store/serverbackend.h"

#include <cstddef>
#include <cstdint>

using namespace scint;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const QByteArray body(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    QString error;
    switch (data[0] % 5) {
    case 0: {
        Statement st;
        if (wire::DecodeStatement(body, &st, &error)) {
            const FreeSqlShape shape = MeasureFreeSql(st.sql);
            if (shape.length != st.sql.size() || shape.depth < 0 || shape.depth > shape.length ||
                shape.chain < 0 || shape.chain > shape.length)
                __builtin_trap();
            (void)FreeSqlProblem(st.sql);
            const QByteArray again = wire::EncodeStatement(st, &error);
            Statement back;
            if (again.isEmpty() || !wire::DecodeStatement(again, &back, &error) || back.sql != st.sql ||
                back.params.size() != st.params.size())
                __builtin_trap();
        }
        break;
    }
    case 1: {
        ResultSet rs;
        if (wire::DecodeResultSet(body, &rs, &error)) {
            ResultSet back;
            if (!wire::DecodeResultSet(wire::EncodeResultSet(rs), &back, &error) || back.columns != rs.columns ||
                back.rows.size() != rs.rows.size())
                __builtin_trap();
            for (const QVariantList& row : rs.rows)
                if (row.size() != rs.columns.size()) __builtin_trap();
        }
        break;
    }
    case 2: {
        QList<RowChange> changes;
        if (wire::DecodeChanges(body, &changes, &error)) {
            const QByteArray again = wire::EncodeChanges(changes, &error);
            QList<RowChange> back;
            if (again.isEmpty() || !wire::DecodeChanges(again, &back, &error) || back.size() != changes.size())
                __builtin_trap();
        }
        break;
    }
    case 3: {
        QString text;
        if (wire::ParseMethodReply(body, &text)) {
            QString back;
            if (!wire::ParseMethodReply(wire::MethodReply(text), &back) || back != text) __builtin_trap();
        }
        break;
    }
    default:
        (void)wire::ParseErrorReply(body);
        break;
    }
    return 0;
}
