// The right-hand panel of the Uninstaller: who the focused app is (icon,
// name, version, processor and App Store tags), how its space splits between
// the bundle and what it leaves around (a two-part size bar with a legend),
// and its leftovers grouped by category, where the user chooses what goes.
#pragma once

#include "app/toolkit/look/TextLook.h"
#include "app/toolkit/look/Theme.h"
#include "core/inventory/Catalog.h"

#include <QWidget>

class QLabel;

namespace brightnook {

class LeftoverList;
class Tag;
class UninstallerModel;

// The bar of the bundle's and the leftovers' share, 7 pixels high.
class SizeBar final : public QWidget {
    Q_OBJECT

public:
    explicit SizeBar(const Theme& theme, QWidget* parent = nullptr);
    void setSizes(std::int64_t appSize, std::int64_t leftoversSize);
    // Width of the leftovers part in a bar `width` wide; 0 when there is none.
    static double leftoversWidth(double width, std::int64_t appSize, std::int64_t leftoversSize);
    QSize sizeHint() const override { return {200, 7}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Theme theme_;
    std::int64_t appSize_ = 0;
    std::int64_t leftoversSize_ = 0;
};

class InspectorView final : public QWidget {
    Q_OBJECT

public:
    InspectorView(UninstallerModel& model, const AppReport& report, const Theme& theme, QWidget* parent = nullptr);

    // The same app with new figures (after receipt items were merged).
    void setReport(const AppReport& report);
    const AppReport& report() const { return report_; }

    // The processor tag: "Intel only" orange, "Universal" mint, else "Apple silicon" white
    // (a program that is not Mach-O, such as a script, runs natively too).
    static QString processorTag(const InstalledApp& app);

    QLabel& nameLabel() const { return *name_; }
    // Hands the keyboard to the leftovers (their first line when none is current).
    void focusLeftovers();
    Tag& processor() const { return *processor_; }
    LeftoverList& leftovers() const { return *list_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    UninstallerModel& model_;
    AppReport report_;
    Theme theme_;
    QLabel* icon_;
    NameLabel* name_;
    QLabel* version_;
    Tag* processor_;
    Tag* appStore_;
    SizeBar* bar_;
    QLabel* appLegend_;
    QLabel* leftoversLegend_;
    QWidget* tidy_; // the line said when nothing is left around
    LeftoverList* list_;
};

} // namespace brightnook
