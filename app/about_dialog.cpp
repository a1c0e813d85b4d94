/*
 * Shows the modal box with the program's version, author and description. A small helper makes the
 * uniformly styled one-line labels, and show_about_dialog stacks them with the wrapped description
 * and a close button in one column. The texts come from members that the window's constructor
 * fills in, and the call blocks in the dialog's own event loop until the user closes it.
 */
#include <QDialog>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/fenwyrd_app.hpp"

namespace fenwyrd {

namespace {

QLabel* about_label(const QString& text, QWidget* parent, int margin_above, int margin_below,
                    bool bold = false) {
  auto* label = new QLabel(text, parent);
  // The changes go to a copy of the label's font, so nothing shows until setFont puts it back.
  QFont font = label->font();
  font.setPointSize(10);
  font.setBold(bold);
  label->setFont(font);
  label->setContentsMargins(0, margin_above, 0, margin_below);
  return label;
}

}  // namespace

void FenwyrdApp::show_about_dialog() {
  QDialog dialog(root);
  dialog.setWindowTitle(QStringLiteral("關於 - %1").arg(APP_VERSION));
  dialog.setFixedSize(450, 260);
  dialog.setModal(true);
  dialog.setWindowModality(Qt::ApplicationModal);

  auto* column = new QVBoxLayout(&dialog);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(0);
  column->addWidget(about_label(QStringLiteral("版本: %1").arg(APP_VERSION), &dialog, 5, 5), 0,
                    Qt::AlignLeft);
  column->addWidget(about_label(QStringLiteral("作者: %1").arg(APP_AUTHOR), &dialog, 5, 5), 0, Qt::AlignLeft);
  column->addWidget(about_label(QStringLiteral("功能簡介:"), &dialog, 10, 2, true), 0, Qt::AlignLeft);

  auto* description = new QLabel(APP_DESCRIPTION, &dialog);
  description->setWordWrap(true);
  description->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  description->setContentsMargins(0, 5, 0, 5);
  // The 450-pixel dialog less 20 on each side leaves 410, so 400 fits; the word wrap breaks
  // against this fixed width.
  description->setFixedWidth(400);
  column->addWidget(description, 0, Qt::AlignLeft);

  auto* button_row = new QHBoxLayout;
  button_row->setContentsMargins(0, 20, 0, 0);
  button_row->addStretch(1);
  auto* close_button = new QPushButton(QStringLiteral("關閉"), &dialog);
  connect(close_button, &QPushButton::clicked, &dialog, &QDialog::accept);
  button_row->addWidget(close_button);
  column->addLayout(button_row);
  column->addStretch(1);

  // Returns once the dialog is closed; it is destroyed on leaving this scope.
  dialog.exec();
}

}  // namespace fenwyrd
