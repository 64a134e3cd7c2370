// The expansion's progress on Windows: a window like setup32's (Form1's
// caption, size and font), its label the progress text and its bar the
// share of the bytes written, with the message loop turned at each drawing
// so that it stays responsive.
#include "app/win32/setup_window.h"

#include <memory>

#include "app/form1_resource.h"
#include "app/setup_messages.h"
#include "platform/progress_display.h"

namespace platform {

namespace {

constexpr int32_t kBarSteps = 1000;
constexpr double kRedrawEvery = 0.1;  // seconds

class TWindowProgress : public TProgressDisplay {
public:
    // Seconds since the display was made, from the system's tick count (the
    // C++ clocks would bring a threads library along); the difference of
    // two counts is right across the count's wrap.
    double Seconds() const { return static_cast<double>(GetTickCount() - origin_) / 1000; }

    ~TWindowProgress() override { Finish(); }

    void Start(int64_t totalBytes) override {
        total_ = totalBytes;
        start_ = Seconds();
        try {
            application_ = std::make_unique<setup_window::Application>(GetModuleHandleW(nullptr),
                                                                       setup::kApplicationTitle);
            setup_window::FormEvents events;
            // No close button: Alt+F4 does not stop an expansion halfway.
            events.OnCloseRequest = [] {};
            TFormResource layout = setup::Form1Resource();
            layout.LabelCaption = ProgressText(0, 0, total_, 0);
            form_ = std::make_unique<setup_window::SetupForm>(*application_, events, layout);
            form_->Create();
            form_->SetRange(0, kBarSteps);
            form_->Show();
            application_->ProcessMessages();
        } catch (const std::exception&) {
            // No window: the expansion goes on without one.
            form_.reset();
            application_.reset();
        }
    }

    void Update(int64_t bytes, int64_t files) override {
        if (!form_) return;
        const double now = Seconds();
        if (now - drawn_ < kRedrawEvery) return;
        drawn_ = now;
        form_->SetLabel(ProgressText(bytes, files, total_, now - start_));
        if (total_ > 0 && bytes <= total_) form_->SetPosition(static_cast<int32_t>(bytes * kBarSteps / total_));
        application_->ProcessMessages();
    }

    void Finish() override {
        if (form_) {
            form_->Close();
            // Closing the form posts the loop's quit; it is taken here, or
            // the next message box (an error of the engine's) would end at once.
            application_->ProcessMessages();
        }
        form_.reset();
        application_.reset();
    }

private:
    std::unique_ptr<setup_window::Application> application_;
    std::unique_ptr<setup_window::SetupForm> form_;
    DWORD origin_ = GetTickCount();
    int64_t total_ = -1;
    double start_ = 0, drawn_ = 0;
};

}  // namespace

std::unique_ptr<TProgressDisplay> OpenProgressDisplay() { return std::make_unique<TWindowProgress>(); }

}  // namespace platform
