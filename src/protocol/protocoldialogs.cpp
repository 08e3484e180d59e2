/*
 * Shows a stored protocol's lines, takes the one-line message of an interactive step, and renders
 * the function-code table as an HTML page. The viewer reads the protocol names once, when it is
 * built, and a protocol's text each time one is picked. The message step works in both directions:
 * a recording writes the dialog's text as a protocol line, and a replay reads that line back into
 * the window's caption. The overview page is built from the function table each time its window is
 * constructed, so no copy of it is stored.
 */
#include "protocol/protocoldialogs.h"

#include "platform/messages.h"
#include "protocol/functiontable.h"
#include "protocol/processinghost.h"
#include "protocol/protocolengine.h"
#include "protocol/protocolstate.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

namespace scint {

// ---------------------------------------------------------------- protocol viewer

TShowProtocolTextDlg::TShowProtocolTextDlg(QWidget* owner, ProtocolLibrary& library)
    : QDialog(owner), library_(library) {
    setWindowTitle(QStringLiteral("Show protocol text"));
    setFixedSize(757, 669);
    ShowProtocolTextProtocolComboBox = new QComboBox(this);
    ShowProtocolTextProtocolTextListBox = new QListWidget(this);
    ExitButton = new QPushButton(QStringLiteral("Exit"), this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Protocol name:"), this));
    layout->addWidget(ShowProtocolTextProtocolComboBox);
    layout->addWidget(new QLabel(QStringLiteral("Protocol text:"), this));
    layout->addWidget(ShowProtocolTextProtocolTextListBox, 1);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(ExitButton);
    layout->addLayout(row);
    connect(ExitButton, &QPushButton::clicked, this, &QDialog::accept);
    // Connected while the combo box is still empty; FormShow fills it later with signals blocked,
    // so only a later change of the choice reaches SelectProtocol.
    connect(ShowProtocolTextProtocolComboBox, &QComboBox::currentIndexChanged, this,
            [this](int index) { SelectProtocol(index); });
    // A snapshot: a protocol saved while the dialog is open does not appear in it.
    names_ = library_.ProtocolNames();
}

void TShowProtocolTextDlg::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    FormShow();
}

// Runs at each show event, so showing the dialog again drops the earlier choice and its text.
void TShowProtocolTextDlg::FormShow() {
    // Clearing and refilling change the current index; unblocked, those changes would call
    // SelectProtocol in the middle of the rebuild.
    const QSignalBlocker block(ShowProtocolTextProtocolComboBox);
    ShowProtocolTextProtocolComboBox->clear();
    // The blank entry at index 0 means "nothing chosen" and shifts the names by one: names_[0]
    // sits at index 1.
    ShowProtocolTextProtocolComboBox->addItem(QString());
    ShowProtocolTextProtocolComboBox->addItems(names_);
    ShowProtocolTextProtocolComboBox->setCurrentIndex(0);
    ShowProtocolTextProtocolTextListBox->clear();
}

void TShowProtocolTextDlg::SelectProtocol(int index) {
    ShowProtocolTextProtocolTextListBox->clear();
    // Index -1 (no selection) and 0 (the blank entry) leave the list empty. With three names the
    // valid indexes are 1 to 3, giving names_[0] to names_[2].
    if (index < 1 || index > names_.size()) return;
    QStringList lines;
    // A protocol that cannot be loaded leaves the list empty, without a message.
    if (library_.LoadProtocolText(names_.at(index - 1), &lines))
        ShowProtocolTextProtocolTextListBox->addItems(lines);
}

void ShowProtocolText(QWidget* owner, ProtocolLibrary& library) {
    TShowProtocolTextDlg dlg(owner, library);
    dlg.exec();
}

// ---------------------------------------------------------------- user message

TGetUserMessageDlg::TGetUserMessageDlg(QWidget* owner) : ProtocolLockedDialog(owner) {
    setWindowTitle(QStringLiteral("Create user message"));
    resize(575, 129);
    CreateUserMessageEdit = new QLineEdit(this);
    // The edit field holds the text to the length of one protocol text line; Ok cuts at the same
    // limit before recording.
    CreateUserMessageEdit->setMaxLength(kMaxProtocolText);
    OkButton = new QPushButton(QStringLiteral("Ok"), this);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    OkButton->setDefault(true);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Message:"), CreateUserMessageEdit);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(OkButton);
    row->addWidget(CancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(row);
    connect(OkButton, &QPushButton::clicked, this, [this] { Ok(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { Cancel(); });
}

// Cancel records no line, while a replay reads one for the step, so the dialog is locked as long
// as a recording is on. The flag is read at each call, not remembered from construction.
bool TGetUserMessageDlg::Locked() const { return protocolstate().protcreat != 0; }

// An empty message is recorded too, as an empty line. The replay reads one line for this step
// whatever it holds, so leaving it out would make the replay take the next step's line as the
// message.
void TGetUserMessageDlg::Ok() {
    RecordProtocolLine(CreateUserMessageEdit->text().left(kMaxProtocolText));
    accept();
}

void TGetUserMessageDlg::Cancel() { reject(); }

// Does nothing when neither a recording nor a replay is on. In a replay no dialog opens, and if
// the line cannot be read the caption stays as it was.
void GetUserMessage(QWidget* owner, ProcessingHost& host) {
    if (ProtocolRecording()) {
        TGetUserMessageDlg dlg(owner);
        dlg.exec();
    } else if (ProtocolReplaying()) {
        QString message;
        if (ReadProtocolText(&message)) host.SetCaption(message);
    }
}

// ---------------------------------------------------------------- function overview

namespace {

// The page objects a function acts on, by display type.
QString ObjectTypeText(int type) {
    // A negative type means no particular object and gives an empty cell; an unlisted type shows
    // as its number, so 7 gives "7".
    switch (type) {
    case 0: return QStringLiteral("image");
    case 1: return QStringLiteral("curve panel");
    case 2: return QStringLiteral("profile panel");
    case 3: return QStringLiteral("report panel");
    case 4: return QStringLiteral("study header");
    case 5: return QStringLiteral("footer");
    case 6: return QStringLiteral("text field");
    case 10: return QStringLiteral("dual image");
    case 11: return QStringLiteral("RGB image");
    case 12: return QStringLiteral("graphic image");
    case 13: return QStringLiteral("volume image");
    case 14: return QStringLiteral("dual-volume image");
    default: return type < 0 ? QString() : QString::number(type);
    }
}

QString ReplayMeaning(StepReplay replay) {
    switch (replay) {
    case StepReplay::Runs: return QStringLiteral("the function runs to its end without a dialog");
    case StepReplay::NotShown: return QStringLiteral("the dialog does its work from the lines that follow and is not shown");
    case StepReplay::OkCalled: return QStringLiteral("the dialog is filled from the lines that follow and closed with Ok");
    case StepReplay::Shown: return QStringLiteral("the dialog is shown as in interactive use");
    case StepReplay::EngineStep: return QStringLiteral("the protocol engine performs the step itself");
    case StepReplay::Waits: return QStringLiteral("nothing runs: the replay waits until a function is run by hand");
    case StepReplay::RunsThenWaits: return QStringLiteral("the function runs, then the replay waits");
    case StepReplay::Stops: return QStringLiteral("the replay stops");
    }
    // Reached only for a value outside the enumerators. The switch has no default, which lets a
    // compiler warn when a new enumerator has no text here.
    return {};
}

}  // namespace

// Splits the name into words first and fixes the case afterwards. "ROIStatisticsMenu" loses
// "Menu", splits before the "S" because a small letter follows it, and becomes "ROI statistics";
// "Frame12View" becomes "Frame 12 view".
QString ItemWords(const QString& item) {
    QString name = item;
    if (name.endsWith(QLatin1String("Menu"))) name.chop(4);
    name.replace(QLatin1Char('_'), QLatin1Char(' '));
    QStringList words;
    QString word;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        // Outside the name a null QChar stands in. It is no letter, digit or capital, so the tests
        // below need no special case for the first and last characters.
        const QChar prev = i > 0 ? name[i - 1] : QChar();
        const QChar next = i + 1 < name.size() ? name[i + 1] : QChar();
        // A word starts at a capital after a small letter or a digit, at the last capital of
        // a run that a small letter follows ("ROIStatistics"), and where digits begin.
        const bool starts = c == QLatin1Char(' ') ||
                            (c.isUpper() && (prev.isLower() || prev.isDigit() || (prev.isUpper() && next.isLower()))) ||
                            (c.isDigit() && prev.isLetter());
        // The check for an empty word keeps a leading or doubled underscore from adding empty
        // words to the list.
        if (starts && !word.isEmpty()) {
            words << word;
            word.clear();
        }
        // A space only separates; join puts single spaces back at the end.
        if (c != QLatin1Char(' ')) word += c;
    }
    if (!word.isEmpty()) words << word;
    for (qsizetype i = 0; i < words.size(); ++i) {
        QString& w = words[i];
        // Words of two or more characters without small letters keep their form, which covers
        // "ROI" and digit runs such as "12". A single capital is not taken as an acronym: it stays
        // a capital as the first word and becomes small later on.
        const bool acronym = w.size() > 1 && w == w.toUpper();
        if (!acronym) w = i == 0 ? w.left(1).toUpper() + w.mid(1).toLower() : w.toLower();
    }
    return words.join(QLatin1Char(' '));
}

QString FunctionOverviewHtml() {
    const std::vector<FunctionRow>& rows = FunctionTable();
    QString html = QStringLiteral(
        "<html><head><title>Scint protocol functions</title></head><body>"
        "<h2>Scint protocol functions</h2>"
        "<p>A protocol line <tt>code sub-code;caption</tt> runs the function listed for its code and sub-code "
        "(no sub-code is sub-code 0); the lines after it hold the function's values. A code that is not listed "
        "stops the replay with \"Protocol-error!! Illegal funktion\"; a listed code with a sub-code that is not "
        "listed waits for the user. Line 0;End ends the protocol.</p>");

    html += QStringLiteral("<p>Replay:</p><ul>");
    for (StepReplay r : {StepReplay::Runs, StepReplay::NotShown, StepReplay::OkCalled, StepReplay::Shown,
                         StepReplay::EngineStep, StepReplay::Waits, StepReplay::RunsThenWaits, StepReplay::Stops})
        html += QStringLiteral("<li><b>%1</b>: %2</li>").arg(StepReplayText(r).toHtmlEscaped(), ReplayMeaning(r).toHtmlEscaped());
    html += QStringLiteral("</ul>");

    // An index of the code ranges, linked to where each begins on this page.
    QList<int> blocks;
    // Integer division groups the codes by hundreds: 1024 and 1036 both give block 10, shown as
    // 1000 and linked to the anchor "c10". The table need not be in code order, hence the search
    // for duplicates and the sort below.
    for (const FunctionRow& r : rows)
        if (!blocks.contains(r.code / 100)) blocks.append(r.code / 100);
    std::sort(blocks.begin(), blocks.end());
    html += QStringLiteral("<p>Codes:");
    for (int b : blocks) html += QStringLiteral(" <a href=\"#c%1\">%2</a>").arg(b).arg(b * 100);
    html += QStringLiteral("</p>");

    html += QStringLiteral(
        "<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\">"
        "<tr><th>Code</th><th>Sub-code</th><th>Function</th><th>Menu item</th><th>Records</th><th>Replay</th>"
        "<th>Acts on</th></tr>");
    // In code order, then sub-code order; the table's own order decides which row of a code
    // a step finds, so rows of one code keep their relative order where sub-codes tie.
    std::vector<const FunctionRow*> sorted;
    // Pointers are sorted in place of the rows, so the shared table keeps its own order.
    for (const FunctionRow& r : rows) sorted.push_back(&r);
    std::stable_sort(sorted.begin(), sorted.end(), [](const FunctionRow* a, const FunctionRow* b) {
        return a->code != b->code ? a->code < b->code : a->subcode < b->subcode;
    });
    // No block of a listed code is -1, so the first row gets an anchor even when its code is below
    // 100.
    int lastblock = -1;
    for (const FunctionRow* r : sorted) {
        QString code = QString::number(r->code);
        // The rows are sorted by code, so a block's first row is where the number changes, and
        // each anchor is written once. The name must match the "#c" links of the index above.
        if (r->code / 100 != lastblock) {
            lastblock = r->code / 100;
            code = QStringLiteral("<a name=\"c%1\"></a>%2").arg(lastblock).arg(code);
        }
        const QString item = r->item ? QLatin1String(r->item) : QString();
        // All seven texts go into one arg call, which replaces the markers in a single pass. With
        // chained calls, a cell text holding "%2" would be taken for a marker itself.
        html += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td><td>%5</td><td>%6</td><td>%7</td></tr>")
                    .arg(code,
                         r->subcode == kAnySubcode ? QStringLiteral("any") : QString::number(r->subcode),
                         ItemWords(item).toHtmlEscaped(), item.toHtmlEscaped(),
                         r->record ? QString::fromLatin1(r->record).toHtmlEscaped() : QString(),
                         StepReplayText(r->replay).toHtmlEscaped(), ObjectTypeText(r->objecttype).toHtmlEscaped());
    }
    html += QStringLiteral("</table></body></html>");
    return html;
}

// Qt::Window keeps this a window of its own even with an owner; without the flag it would be drawn
// inside the owner.
TFunctionOverviewForm::TFunctionOverviewForm(QWidget* owner)
    : QWidget(owner, Qt::Window | Qt::WindowStaysOnTopHint) {
    setWindowTitle(QStringLiteral("FunctionOverview"));
    resize(810, 871);
    WebBrowser1 = new QTextBrowser(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(WebBrowser1);
    // Links stay on this page: following one to a page that is not there would leave the
    // window blank.
    WebBrowser1->setOpenLinks(false);
    connect(WebBrowser1, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        // Only a bare fragment such as "#c10" counts as a link within the page. A link that also
        // has a path or a scheme gets the message, even when it ends in a fragment.
        if (url.hasFragment() && url.path().isEmpty() && url.scheme().isEmpty())
            WebBrowser1->scrollToAnchor(url.fragment());
        else
            ShowMessage(QStringLiteral("The page %1 is not available.").arg(url.toString()));
    });
    ShowPage(FunctionOverviewHtml());
}

void TFunctionOverviewForm::ShowPage(const QString& html) {
    // A page of nothing but white space counts as missing, since it would show as a blank window.
    if (html.trimmed().isEmpty())
        WebBrowser1->setPlainText(QStringLiteral("The protocol function overview is not available."));
    else
        WebBrowser1->setHtml(html);
}

}  // namespace scint
