// The file list's construction: the list, its buttons and the project menu, and how they follow
// the rows.
#include "ui/file_list_panel.h"

#include <QAbstractItemModel>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/i18n.h"
#include "ui/common.h"
#include "ui/icons.h"
#include "ui/relay.h"
#include "ui/setup_workers.h"
#include "ui/toast.h"

namespace veilmark {

namespace {

QPushButton* list_button(const QString& text, const char* role, const QString& tooltip)
{
    auto* button = with_icon(new QPushButton(text), QString::fromLatin1(role));
    if (!tooltip.isEmpty()) button->setToolTip(tooltip);
    return button;
}

} // namespace

FileListPanel::FileListPanel(std::shared_ptr<const setup_probes::Probes> probes, Host host, QWidget* parent)
    : QWidget(parent),
      probes_(std::move(probes)),
      host_(std::move(host)),
      link_(std::make_shared<Relay>(this)),
      meta_queue_(std::make_shared<setup_workers::PathQueue>()),
      thumb_queue_(std::make_shared<setup_workers::PathQueue>())
{
    connect(this, &FileListPanel::metaReady, this, &FileListPanel::on_meta_ready);
    connect(this, &FileListPanel::hdrReady, this, &FileListPanel::on_hdr_ready);
    connect(this, &FileListPanel::thumbReady, this, &FileListPanel::on_thumb_ready);

    auto* left = new QVBoxLayout(this);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(8);
    left->addWidget(new QLabel(_("Your files")));
    queue_list = new QueueListWidget;
    queue_list->setItemDelegate(new StatusRowDelegate(queue_list));
    queue_list->setIconSize(QSize(QUEUE_THUMB_MAX_WIDTH, QUEUE_THUMB_HEIGHT));
    queue_list->setContextMenuPolicy(Qt::CustomContextMenu);
    left->addWidget(queue_list, 1);
    connect(queue_list, &QueueListWidget::filesDropped, this, &FileListPanel::on_files_dropped);
    connect(queue_list, &QListWidget::itemDoubleClicked, this, [this] { on_trim_clicked(); });
    connect(queue_list, &QWidget::customContextMenuRequested, this, &FileListPanel::on_queue_context_menu);
    connect(queue_list, &QListWidget::currentRowChanged, this, [this] { sync_review_again(); });
    build_buttons();

    QAbstractItemModel* model = queue_list->model();
    const auto changed = [this] {
        sync_review_again();
        Q_EMIT listChanged();
    };
    connect(model, &QAbstractItemModel::rowsInserted, this, changed);
    connect(model, &QAbstractItemModel::rowsRemoved, this, changed);
    connect(model, &QAbstractItemModel::modelReset, this, changed);
    connect(model, &QAbstractItemModel::dataChanged, this, changed);
    // What the window follows of the list, told after the list's own refresh.
    connect(model, &QAbstractItemModel::rowsRemoved, this, &FileListPanel::filesRemoved);
    connect(model, &QAbstractItemModel::modelReset, this, &FileListPanel::filesRemoved);
    connect(model, &QAbstractItemModel::rowsInserted, this, &FileListPanel::fileCountChanged);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &FileListPanel::fileCountChanged);
    // An empty list has no finished row to put back.
    sync_review_again();
}

FileListPanel::~FileListPanel()
{
    // Workers still running end at their next answer.
    link_->close();
    // The list empties its model as the children go, after this panel's own members are gone.
    disconnect(queue_list->model(), nullptr, this, nullptr);
    disconnect(queue_list, nullptr, this, nullptr);
}

void FileListPanel::build_buttons()
{
    auto* row_queue_btns = new QHBoxLayout;
    static_cast<QVBoxLayout*>(layout())->addLayout(row_queue_btns);
    btn_add = list_button(_("Add files"), "add-files", _("Add videos or images to the list"));
    btn_open_project = list_button(_("Project"), "open",
                                   tip(_("Reopen a review you saved, or save the one in progress.")));
    project_menu = new QMenu(btn_open_project);
    project_menu->setToolTipsVisible(true);
    act_open_project = project_menu->addAction(_("Open project…"));
    act_open_project->setToolTip(tip(_("Reopen a review you saved, exactly as you left it.")));
    act_save_project = project_menu->addAction(_("Save project…"));
    btn_open_project->setMenu(project_menu);
    // A click opens the menu without taking focus, so no ring stays once the menu is closed;
    // Tab still reaches the button.
    btn_open_project->setFocusPolicy(Qt::TabFocus);
    btn_trim = list_button(_("Trim…"), "trim",
                           tip(_("Keep only part of the selected video. Double-click a video to do the same.")));
    btn_review_again = list_button(
        _("Review again"), "review-again",
        tip(_("Work on an exported file again: your choices come back as they were, or the faces are found "
              "again if you changed the settings.")));
    btn_remove = list_button(_("Remove"), "remove", _("Remove the selected file from the list"));
    btn_clear = list_button(_("Clear list"), "clear", QString());
    for (QPushButton* b : buttons()) row_queue_btns->addWidget(b);
    // A wide window leaves the room at the row's end instead of stretching the buttons.
    row_queue_btns->addStretch(1);
    connect(btn_add, &QPushButton::clicked, this, [this] { add_videos(); });
    connect(act_open_project, &QAction::triggered, this, [this] { on_open_project(); });
    connect(act_save_project, &QAction::triggered, this, [this] { Q_EMIT saveProjectRequested(); });
    connect(project_menu, &QMenu::aboutToShow, this, &FileListPanel::sync_save_project);
    connect(btn_trim, &QPushButton::clicked, this, [this] { on_trim_clicked(); });
    connect(btn_review_again, &QPushButton::clicked, this, [this] { review_again(queue_list->currentRow()); });
    connect(btn_remove, &QPushButton::clicked, this, [this] { remove_selected(); });
    connect(btn_clear, &QPushButton::clicked, this, [this] { on_clear_clicked(); });
}

void FileListPanel::warn(const QString& message) { show_warning(host_.toasts, message); }

std::vector<QPushButton*> FileListPanel::buttons() const
{
    return {btn_add, btn_open_project, btn_trim, btn_review_again, btn_remove, btn_clear};
}

void FileListPanel::sync_review_again()
{
    if (!btn_review_again || !btn_add) return;
    const int row = queue_list->currentRow();
    // The list widget's row and the records can differ for a moment while a row is being
    // removed (the widget goes first); only a row both hold counts.
    const bool finished = 0 <= row && row < queue_count() && row < queue_list->count() &&
                          is_finished_status(queue_[static_cast<size_t>(row)].status);
    const bool enable = finished && btn_add->isEnabled();
    // Greyed while it holds focus, the button would hand it on to Remove, where the next key
    // press drops the file just put back; the list whose row it acted on takes it instead.
    if (!enable && btn_review_again->hasFocus() && queue_list->isEnabled()) queue_list->setFocus(Qt::OtherFocusReason);
    btn_review_again->setEnabled(enable);
}

} // namespace veilmark
