#pragma once
// The main window as the window tests open it: on the offscreen platform, with
// a settings file of its own in a temporary folder, and with its message
// boxes, browser calls and started programs recorded instead of shown or run.

#include "ui/main/Main.h"
#include "ui/main/ProxyMode.h"

#include <QCoreApplication>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

namespace testsupport {

// The child of window with that object name; a failure of the test when there is none.
template <typename T>
T* Find(QWidget& window, const char* name)
{
    T* found = window.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

class TMainWindowFixture : public ::testing::Test {
protected:
    TMainWindowFixture() { QCoreApplication::setApplicationName(QStringLiteral("Tardigo")); }

    QString SettingsFile() const { return Dir_.filePath(QStringLiteral("settings.ini")); }
    // Writes one of the product's settings (group "Settings") before a window reads them.
    void Store(const QString& key, const QVariant& value) const
    {
        QSettings(SettingsFile(), QSettings::IniFormat).setValue(QStringLiteral("Settings/") + key, value);
    }
    std::unique_ptr<ui::TformMain> NewWindow()
    {
        auto window =
            std::make_unique<ui::TformMain>(std::make_unique<QSettings>(SettingsFile(), QSettings::IniFormat));
        window->ShowError = [this](const QString& title, const QString& text) { Errors_.append({title, text}); };
        window->ShowNote = [this](const QString&, const QString& text) { Notes_.append(text); };
        window->ShowWarning = [this](const QString&, const QString& text) { Warnings_.append(text); };
        window->OpenUrl = [this](const QUrl& url) { Opened_.append(url); };
        window->ProxyMode().StartProgram = [this](const QString& program, const QStringList& arguments) {
            Started_.append(QStringList{program} + arguments);
            return true;
        };
        return window;
    }
    // The texts of the errors shown so far, for a failure's message.
    std::string ErrorTexts() const
    {
        QStringList texts;
        for (const auto& error : Errors_)
            texts.append(error.second);
        return texts.join(u'\n').toStdString();
    }

    QTemporaryDir Dir_;
    QList<std::pair<QString, QString>> Errors_; // title, text
    QStringList Notes_;
    QStringList Warnings_;
    QList<QUrl> Opened_;
    QList<QStringList> Started_;
};

} // namespace testsupport
