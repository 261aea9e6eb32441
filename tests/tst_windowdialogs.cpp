/*
 * Drives the modal dialogs of MainWindow, the caption prompt and the communication settings, with
 * simulated mouse and keyboard input. A ModalDriver is set up with a callback before the click
 * that opens the dialog; the callback fills in and closes the dialog while the click is still
 * being handled. Once the click returns, the test asks sawDialog() and then compares the window's
 * state with the settings store. Setting up the driver after the click would be too late, as
 * nothing would be there to answer the dialog.
 */
#include "ccommdialog.h"
#include "mainwindow.h"
#include "mainwindowaccess.h"
#include "modaldriver.h"
#include "mylabel.h"
#include "settingskeys.h"
#include "settingsstore.h"
#include "testsupport.h"

#include <QCheckBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>

namespace {

// The names come first so that the store opened on the last line is the one the window under test
// will use.
void resetStore()
{
    QCoreApplication::setOrganizationName(QString::fromLatin1(AppIdentity::OrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(AppIdentity::ApplicationName));
    SettingsStore().clear();
}

// What a fresh reader of the store sees right now.
QVariant stored(const char *key)
{
    return SettingsStore().value(QString::fromLatin1(key));
}

// Yields null if no myLabel has that object name; the callers use the result unchecked, so the
// names must match those in the window.
myLabel *caption(MainWindow &w, const QString &name)
{
    return w.findChild<myLabel *>(name);
}

// Ways to use a caption with the mouse. The rows below expect all four to open the prompt,
// whichever button is used and wherever the release falls.
enum class Gesture { LeftClick, RightClick, MiddleClick, PressHereReleaseElsewhere };

void perform(QWidget *label, Gesture gesture)
{
    switch (gesture) {
    case Gesture::LeftClick:
        QTest::mouseClick(label, Qt::LeftButton);
        break;
    case Gesture::RightClick:
        QTest::mouseClick(label, Qt::RightButton);
        break;
    case Gesture::MiddleClick:
        QTest::mouseClick(label, Qt::MiddleButton);
        break;
    case Gesture::PressHereReleaseElsewhere:
        // The press grabs the mouse: the release outside still goes to the label.
        QTest::mousePress(label, Qt::LeftButton);
        // The point is in the label's coordinates: 40 pixels past its right edge and 30 above its
        // top, so for a label 60 wide it is (100, -30).
        QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(label->width() + 40, -30));
        break;
    }
}

// What the callback in captionEditing() does with the prompt: the text it enters and whether it
// accepts or cancels.
enum class Answer { TypeAndOk, ClearAndOk, TypeAndCancel, SpacesAndOk };

} // namespace

// addColumn() and QFETCH need both enums known to the meta-type system. The macro must stand
// outside any namespace and before the first use of the types as columns.
Q_DECLARE_METATYPE(Gesture)
Q_DECLARE_METATYPE(Answer)

class TestWindowDialogs : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each data row too, so a name stored by one row cannot become the starting
    // caption of the next.
    void init() { resetStore(); }

    void captionEditing_data();
    void captionEditing();
    void renamedCaptionSurvivesRestart();
    void pressElsewhereReleaseOnCaptionIsNoClick();

    void gearOpensCommunicationDialog();
    void okStoresTheLinkAtOnce();
    void cancelChangesNothingButReopensTheLink();
};

// The shown column is the caption expected afterwards. It is the typed text if the rename is
// taken, and the caption of an empty store, such as "Sub" or "CRM", if it is not.
void TestWindowDialogs::captionEditing_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<Gesture>("gesture");
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<QString>("shown");

    QTest::newRow("left click, new name") << "labelMeter1" << "Meter 1 label:" << Gesture::LeftClick
                                          << Answer::TypeAndOk << "Studio A";
    QTest::newRow("right click") << "labelMeter2" << "Meter 2 label:" << Gesture::RightClick << Answer::TypeAndOk
                                 << "Studio A";
    QTest::newRow("middle click") << "labelMeter3" << "Meter 3 label:" << Gesture::MiddleClick
                                  << Answer::TypeAndOk << "Studio A";
    QTest::newRow("press on it, release elsewhere")
        << "labelMeter2" << "Meter 2 label:" << Gesture::PressHereReleaseElsewhere << Answer::TypeAndOk
        << "Studio A";
    // Accepting with nothing typed must act like a cancel, whereas the row with three spaces shows
    // that the text is not trimmed before that test for emptiness.
    QTest::newRow("empty answer keeps the name") << "labelMeter2" << "Meter 2 label:" << Gesture::LeftClick
                                                 << Answer::ClearAndOk << "Sub";
    QTest::newRow("cancel keeps the name") << "labelMeter3" << "Meter 3 label:" << Gesture::LeftClick
                                           << Answer::TypeAndCancel << "CRM";
    QTest::newRow("spaces are taken as typed") << "labelMeter1" << "Meter 1 label:" << Gesture::LeftClick
                                               << Answer::SpacesAndOk << "   ";
}

// The caption's object name is also its key in the store. After "Studio A" is accepted for
// labelMeter1, that key holds "Studio A"; if the name is kept, no key may appear at all, not even
// one with the old text.
void TestWindowDialogs::captionEditing()
{
    QFETCH(QString, label);
    QFETCH(QString, prompt);
    QFETCH(Gesture, gesture);
    QFETCH(Answer, answer);
    QFETCH(QString, shown);

    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    myLabel *target = caption(w, label);
    // Read before the gesture, since the prompt must offer this text and the store check depends
    // on whether it changed.
    const QString before = target->text();

    QString seenPrompt;
    QString seenTitle;
    QString seenInitial;
    ModalDriver driver([&](QWidget *modal) {
        auto *input = qobject_cast<QInputDialog *>(modal);
        // A failing QVERIFY returns from this lambda only, not from the test. The callback
        // therefore just records what it sees, and the comparisons follow after perform().
        QVERIFY(input);
        seenPrompt = input->labelText();
        seenTitle = input->windowTitle();
        auto *edit = input->findChild<QLineEdit *>();
        seenInitial = edit->text();
        // With the old name selected, typing replaces it and a single Delete empties the field.
        edit->selectAll();
        switch (answer) {
        case Answer::TypeAndOk:
            QTest::keyClicks(edit, QStringLiteral("Studio A"));
            QTest::keyClick(edit, Qt::Key_Return);
            break;
        case Answer::ClearAndOk:
            QTest::keyClick(edit, Qt::Key_Delete);
            QTest::keyClick(edit, Qt::Key_Return);
            break;
        case Answer::TypeAndCancel:
            QTest::keyClicks(edit, QStringLiteral("Studio A"));
            // Escape is sent to the dialog rather than the edit, because QDialog is what turns
            // that key into a rejection.
            QTest::keyClick(input, Qt::Key_Escape);
            break;
        case Answer::SpacesAndOk:
            QTest::keyClicks(edit, QStringLiteral("   "));
            QTest::keyClick(edit, Qt::Key_Return);
            break;
        }
    });
    // Returns only after the callback has answered the prompt, so the recorded strings are ready
    // for the checks below.
    perform(target, gesture);

    QVERIFY(driver.sawDialog());
    QCOMPARE(seenPrompt, prompt);
    QCOMPARE(seenTitle, QStringLiteral("Levmark"));
    QCOMPARE(seenInitial, before);
    QCOMPARE(target->text(), shown);
    // A rename is in the store at once, while the window is still open.
    if (shown != before)
        QCOMPARE(stored(label.toLatin1().constData()).toString(), shown);
    else
        QVERIFY(!SettingsStore().contains(label));
}

void TestWindowDialogs::renamedCaptionSurvivesRestart()
{
    {
        // The inner block destroys this window before the next is built, so the new name can reach
        // the second window only through the store.
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        ModalDriver driver([](QWidget *modal) {
            auto *edit = modal->findChild<QLineEdit *>();
            edit->selectAll();
            QTest::keyClicks(edit, QStringLiteral("Playout"));
            QTest::keyClick(edit, Qt::Key_Return);
        });
        QTest::mouseClick(caption(w, QStringLiteral("labelMeter2")), Qt::LeftButton);
        QVERIFY(driver.sawDialog());
    }
    MainWindow again;
    // The second window is never shown: the stored caption must already be there after
    // construction.
    QCOMPARE(caption(again, QStringLiteral("labelMeter2"))->text(), QStringLiteral("Playout"));
}

void TestWindowDialogs::pressElsewhereReleaseOnCaptionIsNoClick()
{
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    myLabel *target = caption(w, QStringLiteral("labelMeter1"));
    QSignalSpy clicked(target, &myLabel::clicked);
    // The release goes to the widget that got the press, not to the caption.
    QWidget *timeLabel = w.findChild<QWidget *>(QStringLiteral("timelabel"));
    QTest::mousePress(timeLabel, Qt::LeftButton);
    // The caption's centre is converted to the time label's coordinates, so the release lies over
    // the caption while the event still goes to the time label.
    QTest::mouseRelease(timeLabel, Qt::LeftButton, {}, timeLabel->mapFrom(&w, target->geometry().center()));
    QCOMPARE(clicked.count(), 0);
}

void TestWindowDialogs::gearOpensCommunicationDialog()
{
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QString title;
    ModalDriver driver([&](QWidget *modal) {
        // The title is copied here because the dialog is closed two statements later and the
        // comparison comes after that.
        title = modal->windowTitle();
        QVERIFY(qobject_cast<CCommDialog *>(modal));
        modal->close();
    });
    QTest::mouseClick(w.findChild<myLabel *>(QStringLiteral("settingsButton")), Qt::LeftButton);
    QVERIFY(driver.sawDialog());
    QCOMPARE(title, QStringLiteral("Communication Interface"));
}

void TestWindowDialogs::okStoresTheLinkAtOnce()
{
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Lifts the targets off their resting value. Without this, the -50.0 expected at the end could
    // not show that reopening the link reset them.
    MainWindowTestAccess::meterTarget(w).fill(-3.0);
    ModalDriver driver([](QWidget *modal) {
        modal->findChild<QCheckBox *>(QStringLiteral("checkBox_useudp"))->setChecked(true);
        modal->findChild<QRadioButton *>(QStringLiteral("radioButton_client"))->setChecked(true);
        // Unlike the caption tests, nothing is selected first, so this relies on the host and port
        // fields being empty when the store is.
        QTest::keyClicks(modal->findChild<QLineEdit *>(QStringLiteral("lineEdit_client_host")),
                         QStringLiteral("127.0.0.1"));
        QTest::keyClicks(modal->findChild<QLineEdit *>(QStringLiteral("lineEdit_client_port")),
                         QStringLiteral("47123"));
        QTest::mouseClick(modal->findChild<QPushButton *>(QStringLiteral("pushButton_ok")), Qt::LeftButton);
    });
    QTest::mouseClick(w.findChild<myLabel *>(QStringLiteral("settingsButton")), Qt::LeftButton);
    QVERIFY(driver.sawDialog());

    // Read through a new SettingsStore while the window still exists, so the values must have been
    // written on OK and not at shutdown.
    QCOMPARE(stored(SettingsKey::UseUdp).toBool(), true);
    QCOMPARE(stored(SettingsKey::IsServer).toBool(), false);
    QCOMPARE(stored(SettingsKey::ClientHost).toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(stored(SettingsKey::ClientPort).toString(), QStringLiteral("47123"));
    // The link was reopened in the new role.
    QCOMPARE(w.windowTitle(), QStringLiteral("Levmark - (47123)"));
    for (double target : w.meterTargets())
        QCOMPARE(target, -50.0);
}

// The box is ticked before Cancel, so there is a change to throw away. Both the settings in use
// and the store must stay without it, while the targets dropping from -3.0 to -50.0 show that the
// link was reopened all the same.
void TestWindowDialogs::cancelChangesNothingButReopensTheLink()
{
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    MainWindowTestAccess::meterTarget(w).fill(-3.0);
    const QString titleBefore = w.windowTitle();
    ModalDriver driver([](QWidget *modal) {
        modal->findChild<QCheckBox *>(QStringLiteral("checkBox_useudp"))->setChecked(true);
        QTest::mouseClick(modal->findChild<QPushButton *>(QStringLiteral("pushButton_cancel")), Qt::LeftButton);
    });
    QTest::mouseClick(w.findChild<myLabel *>(QStringLiteral("settingsButton")), Qt::LeftButton);
    QVERIFY(driver.sawDialog());
    QVERIFY(!w.currentLinkSettings().useUdp);
    // Looks for the key itself, as a stored false would also mean that Cancel had written
    // something.
    QVERIFY(!SettingsStore().contains(QString::fromLatin1(SettingsKey::UseUdp)));
    QCOMPARE(w.windowTitle(), titleBefore);
    for (double target : w.meterTargets())
        QCOMPARE(target, -50.0);
}

// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
LEVMARK_TEST_MAIN(TestWindowDialogs)
#include "tst_windowdialogs.moc"
