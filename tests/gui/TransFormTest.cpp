/*
 * Tests for the transfer dialog TTransForm, driven by clicks and by setting its widgets directly.
 * init gives each test a new empty settings directory and a prompt recorder that records shown
 * messages and supplies the folder-prompt answer. Prepare(text, music) fills the dialog from
 * stored settings, and true selects the music variant. A click on OK alone stores nothing: the
 * choices are stored only when TTransForm::AcceptDestination accepts the path afterwards, which
 * Confirm imitates. Music and picture dialogs keep separate keys.
 */
#include "GuiTest.h"

#include "PromptRecorder.h"
#include "gui/app/ProductInfo.h"
#include "gui/dialogs/TransForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace melodrift::test {

class TTransFormTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> FConfig;
    std::unique_ptr<TPromptRecorder> FPrompts;

    // A key that was never stored reads as an empty string here.
    QString SettingsValue(const char* AName)
    {
        return OpenSettings()->value(QLatin1String(AName)).toString();
    }

    // OK on AForm, then the caller's check of the destination answers AAccept.
    static std::string Confirm(QWidget& AOwner, TTransForm& AForm, bool AAccept)
    {
        // Confirm returns the accepted path, or an empty string when the check refuses it.
        QTest::mouseClick(AForm.OKBtn, Qt::LeftButton);
        // The check receives the trimmed path with a trailing separator (see "/elsewhere/afile/"
        // below). On refusal it replaces the path with the text that AcceptDestination then shows
        // as a message.
        return TTransForm::AcceptDestination(&AOwner, AForm.DestEdt->text(), [AAccept](std::string& APath) {
            if (!AAccept)
                APath = "Can not create the folder " + APath;
            return AAccept;
        });
    }

private slots:
    void init()
    {
        FConfig = std::make_unique<QTemporaryDir>();
        // Settings opened after this point live in the temporary directory, so every test starts
        // from first-use defaults.
        qputenv("XDG_CONFIG_HOME", FConfig->path().toUtf8());
        FPrompts = std::make_unique<TPromptRecorder>();
    }

    void cleanup()
    {
        // Both are released in the reverse order of init, and the next init builds fresh ones.
        FPrompts.reset();
        FConfig.reset();
    }

    void FirstUseShowsDefaults()
    {
        TTransForm form(nullptr);
        // The second argument picks the music dialog (8 organize styles, iTunes box shown) over
        // the picture dialog (2 styles, box hidden).
        form.Prepare(QStringLiteral("3 tracks, about 1 MB"), true);
        // The given text is shown after the fixed prefix "Transfer selected ".
        QCOMPARE(form.InfoLb->text(), QStringLiteral("Transfer selected 3 tracks, about 1 MB"));
        QCOMPARE(form.FormatCb->count(), 8);
        QCOMPARE(form.FormatCb->currentIndex(), 0);
        QCOMPARE(form.FOrganize, 0);
        QVERIFY(form.iTunesCb->isChecked());
        QVERIFY(!form.iTunesCb->isHidden());
        QVERIFY(form.DestEdt->text().isEmpty());

        TTransForm photos(nullptr);
        photos.Prepare(QStringLiteral("Total 4 pictures"), false);
        QCOMPARE(photos.FormatCb->count(), 2);
        QVERIFY(photos.iTunesCb->isHidden());
    }

    // What an accepted OK stores is what the next dialog of the same kind shows; the
    // destination is trimmed of blanks and control characters and ends with a separator.
    void SettingsRoundTrip()
    {
        QWidget owner;
        {
            TTransForm form(&owner);
            form.Prepare(QStringLiteral("x"), true);
            // Leading blanks and a tab plus trailing spaces should all be cut, and a "/" appended.
            form.DestEdt->setText(QStringLiteral(" \t/home/u/Music Files  "));
            form.FormatCb->setCurrentIndex(3);
            form.iTunesCb->setChecked(false);
            // The path returned by the check is also written back into the edit field.
            QCOMPARE(Confirm(owner, form, true), std::string("/home/u/Music Files/"));
            QCOMPARE(form.result(), int(QDialog::Accepted));
            QCOMPARE(form.DestEdt->text(), QStringLiteral("/home/u/Music Files/"));
            QCOMPARE(form.FOrganize, 3);
        }
        // Checked after the dialog is gone, so the values must already be in the settings. The
        // iTunes box is stored as "0" or "1".
        QCOMPARE(SettingsValue("MediaDest"), QStringLiteral("/home/u/Music Files/"));
        QCOMPARE(SettingsValue("MediaToiTunes"), QStringLiteral("0"));
        {
            TTransForm form(nullptr);
            form.Prepare(QStringLiteral("x"), true);
            QCOMPARE(form.DestEdt->text(), QStringLiteral("/home/u/Music Files/"));
            QCOMPARE(form.FormatCb->currentIndex(), 3);
            QVERIFY(!form.iTunesCb->isChecked());
        }
        {
            // The picture dialog ignores the music destination stored above and starts empty.
            TTransForm photos(&owner);
            photos.Prepare(QStringLiteral("Total 1 pictures"), false);
            QVERIFY(photos.DestEdt->text().isEmpty());
            photos.DestEdt->setText(QStringLiteral("/tmp/pics/"));
            photos.FormatCb->setCurrentIndex(1);
            Confirm(owner, photos, true);
            QCOMPARE(photos.DestEdt->text(), QStringLiteral("/tmp/pics/"));
        }
        QCOMPARE(SettingsValue("PicDest"), QStringLiteral("/tmp/pics/"));
        QCOMPARE(SettingsValue("PicOrgnize"), QStringLiteral("1"));
        // The photo dialog leaves the music values alone.
        QCOMPARE(SettingsValue("MediaToiTunes"), QStringLiteral("0"));
        // The music style index stored earlier is still 3.
        QCOMPARE(SettingsValue("Orgnize"), QStringLiteral("3"));
        TTransForm photos(nullptr);
        photos.Prepare(QStringLiteral("x"), false);
        // Stored PicOrgnize "1" selects the second picture style on reopening.
        QCOMPARE(photos.FormatCb->currentText(), QStringLiteral("Save to target folder directly"));
    }

    // The music list has 8 entries (0 to 7) and the picture list 2, so 8, 9, -1, text and picture
    // 2 are all outside it. Each should select entry 0.
    void StoredStyleOutOfRangeSelectsFirst_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("music");
        QTest::newRow("music 9") << "Orgnize"
                                 << "9" << true;
        QTest::newRow("music 8") << "Orgnize"
                                 << "8" << true;
        QTest::newRow("music -1") << "Orgnize"
                                  << "-1" << true;
        QTest::newRow("music text") << "Orgnize"
                                    << "abc" << true;
        QTest::newRow("photo 2") << "PicOrgnize"
                                 << "2" << false;
    }

    void StoredStyleOutOfRangeSelectsFirst()
    {
        QFETCH(QString, name);
        QFETCH(QString, stored);
        QFETCH(bool, music);
        // Written before the dialog exists so that Prepare reads it.
        OpenSettings()->setValue(name, stored);
        TTransForm form(nullptr);
        form.Prepare(QStringLiteral("x"), music);
        QCOMPARE(form.FOrganize, 0);
        QCOMPARE(form.FormatCb->currentIndex(), 0);
    }

    void EmptyDestinationWarnsAndStoresNothing()
    {
        TTransForm form(nullptr);
        form.Prepare(QStringLiteral("x"), true);
        // Blanks and a tab trim to an empty path, which is refused before any settings are
        // written.
        form.DestEdt->setText(QStringLiteral("  \t "));
        QTest::mouseClick(form.OKBtn, Qt::LeftButton);
        QCOMPARE(FPrompts->Messages,
                 QStringList{QStringLiteral("Please input a valid folder to save the files.")});
        QCOMPARE(form.result(), int(QDialog::Rejected));
        QVERIFY(!OpenSettings()->contains(QStringLiteral("MediaDest")));
    }

    void BrowseReplacesOnlyWhenConfirmed()
    {
        TTransForm form(nullptr);
        form.Prepare(QStringLiteral("x"), true);
        form.DestEdt->setText(QStringLiteral("/typed"));
        // An empty chosen folder stands for a cancelled folder prompt: the typed text must stay.
        FPrompts->ChosenFolder.clear();
        QTest::mouseClick(form.BrowseBtn, Qt::LeftButton);
        QCOMPARE(form.DestEdt->text(), QStringLiteral("/typed"));
        FPrompts->ChosenFolder = QStringLiteral("/chosen/folder");
        QTest::mouseClick(form.BrowseBtn, Qt::LeftButton);
        QCOMPARE(form.DestEdt->text(), QStringLiteral("/chosen/folder"));
    }

    void RefusedDestinationShowsTheLibraryMessage()
    {
        const auto refuse = [](std::string& APath) {
            // The library's message, including its carriage return, should be shown unchanged and
            // the result should be an empty path.
            APath = "Not enough space.\rFree some.";
            return false;
        };
        QVERIFY(TTransForm::AcceptDestination(nullptr, QStringLiteral("/x/"), refuse).empty());
        QCOMPARE(FPrompts->Messages, QStringList{QStringLiteral("Not enough space.\rFree some.")});
        const auto accept = [](std::string& APath) { return !APath.empty(); };
        // "/x/" already ends with a separator, so it comes back as given.
        QCOMPARE(TTransForm::AcceptDestination(nullptr, QStringLiteral("/x/"), accept), std::string("/x/"));
    }

    // A refused destination (an existing file, say) leaves the stored choices as they were,
    // and OK that the caller never checked stores nothing either.
    void OnlyAnAcceptedDestinationIsStored()
    {
        QWidget owner;
        {
            TTransForm form(&owner);
            form.Prepare(QStringLiteral("x"), true);
            form.DestEdt->setText(QStringLiteral("/good"));
            // Baseline: "/good/" with style 0 is stored.
            QVERIFY(!Confirm(owner, form, true).empty());
        }
        // false clicks OK but never runs the check, and true runs it and refuses. Neither may
        // overwrite the baseline, including the style index 5 chosen here.
        for (const bool checked : {false, true}) {
            TTransForm form(&owner);
            form.Prepare(QStringLiteral("x"), true);
            form.DestEdt->setText(QStringLiteral("/elsewhere/afile"));
            form.FormatCb->setCurrentIndex(5);
            if (checked) {
                QVERIFY(Confirm(owner, form, false).empty());
                QCOMPARE(FPrompts->Messages.last(), QStringLiteral("Can not create the folder /elsewhere/afile/"));
            } else {
                QTest::mouseClick(form.OKBtn, Qt::LeftButton);
            }
            QCOMPARE(SettingsValue("MediaDest"), QStringLiteral("/good/"));
            QCOMPARE(SettingsValue("Orgnize"), QStringLiteral("0"));
        }
        TTransForm again(&owner);
        again.Prepare(QStringLiteral("x"), true);
        // The next dialog shows the last accepted destination.
        QCOMPARE(again.DestEdt->text(), QStringLiteral("/good/"));
    }
};

MELODRIFT_GUI_TEST(TTransFormTest)

} // namespace melodrift::test

#include "TransFormTest.moc"
