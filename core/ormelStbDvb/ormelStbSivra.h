#pragma once
// The core's handle on one tuner's service-information engine (libsivra++'s Sivra): owns
// the engine and passes the operations the jobs and the controller use.
//
// Threads: "STBmain" calls everything; the engine's own threads run its callbacks. The
// destructor joins the engine's threads, so no callback runs after it.
#include <memory>

#include "ormelStbDvbInterface.h"
#include "sivra.h"

class COrmelStbSivra : public COrmelStbSivraInterface {
public:
    // Takes the engine over.
    explicit COrmelStbSivra(std::unique_ptr<Sivra> engine) : engine_(std::move(engine)) {}

    int export_db(char* file, bool flag) override { return engine_->export_db(file, flag); }
    void export_channel_db(char* file) override { engine_->export_channel_db(file); }
    void reset_signal_monitor() override { engine_->reset_signal_monitor(); }
    float fe_strength() override { return engine_->fe_strength(); }
    float fe_snr() override { return engine_->fe_snr(); }
    float fe_ber() override { return engine_->fe_ber(); }
    int fe_freq() override { return engine_->fe_freq(); }
    int fe_status() override { return engine_->fe_status(); }

    Sivra& engine() { return *engine_; }

private:
    std::unique_ptr<Sivra> engine_;
};
