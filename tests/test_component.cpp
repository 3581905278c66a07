/*
 * Drives the scale component from the outside, without hardware: tests set a port, model, reading
 * window and monitoring options, then check the weight, events, device settings and timer state
 * that result. Most share a fixture whose timer moves only when told to, so polling is checked
 * without waiting. Scripted replies reach the component through hooks attached to its device
 * before a read. Several tests also check that a failed or finished operation puts the active
 * state back as it was.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "scale/VornBAL.h"
#include "scale/VornBALModelos.h"

using namespace vornbal;
using vornbal::test::ScriptedScale;
using vornbal::test::SeparatorGuard;
using vornbal::test::TempDir;

namespace {

// A component with a manual timer the test can inspect and tick.
struct ComponentFixture : ::testing::Test {
    ScriptedScale scale;  // outlives the component, whose hooks call it
    // Non-owning: the component owns the timer, so this is valid only between SetUp and the
    // destruction of bal.
    TVornManualTimer* timer = nullptr;
    // Members are destroyed in reverse order, so being declared last makes the component go first,
    // while scale still exists.
    std::unique_ptr<TVornBAL> bal;
    void SetUp() override {
        auto owned = std::make_unique<TVornManualTimer>();
        // Taken before the move, since owned is null afterwards.
        timer = owned.get();
        bal = std::make_unique<TVornBAL>(std::move(owned));
    }
};

}  // namespace

TEST_F(ComponentFixture, StateAfterConstruction) {
    EXPECT_EQ(bal->Modelo(), TVornBALModelo::balNenhum);
    EXPECT_EQ(bal->ModeloStr(), "Generica");
    EXPECT_EQ(bal->Porta(), "COM1");
    EXPECT_EQ(bal->Device().DeviceType(), TVornDeviceType::dtSerial);
    EXPECT_EQ(bal->Device().TimeOut(), 1);
    EXPECT_EQ(bal->Device().Name(), "VornDevice");
    EXPECT_EQ(bal->Intervalo(), 200);
    EXPECT_FALSE(bal->MonitorarBalanca());
    EXPECT_FALSE(bal->Ativo());
    EXPECT_FALSE(timer->Enabled());
}

TEST(ModelRegistry, ThirtyFiveNamedValuesThenTheHIDScale) {
    ASSERT_EQ(Modelos().size(), 36u);
    EXPECT_STREQ(ToString(TVornBALModelo::balNenhum), "balNenhum");
    EXPECT_STREQ(ToString(TVornBALModelo::balToledo9091_8530_8540), "balToledo9091_8530_8540");
    EXPECT_STREQ(ToString(TVornBALModelo::balWeighTRUTest), "balWeighTRUTest");
    // Index 35 is the last valid one; 36, one past the end, gives an empty string rather than an
    // out-of-range read.
    EXPECT_STREQ(ToString(static_cast<TVornBALModelo>(35)), "balHID");
    EXPECT_STREQ(ToString(static_cast<TVornBALModelo>(36)), "");
    TVornBALModelo modelo{};
    // Text is matched to a model name without regard to case, or taken as its index: "34" is
    // balWeighTRUTest, while "36" is refused.
    EXPECT_TRUE(ModeloDeTexto("baltoledo", modelo));
    EXPECT_EQ(modelo, TVornBALModelo::balToledo);
    EXPECT_TRUE(ModeloDeTexto("34", modelo));
    EXPECT_EQ(modelo, TVornBALModelo::balWeighTRUTest);
    EXPECT_TRUE(ModeloDeTexto("35", modelo));
    EXPECT_EQ(modelo, TVornBALModelo::balHID);
    EXPECT_FALSE(ModeloDeTexto("36", modelo));
    EXPECT_FALSE(ModeloDeTexto("balInexistente", modelo));
}

TEST_F(ComponentFixture, ModelChangeCarriesTheLogResetsSerialAndCarriesOnlyTheApplicationsWindow) {
    TempDir dir;
    bal->SetArqLOG(dir.File("bal.log"));
    bal->SetPosIni(3);
    bal->SetPosFim(5);
    // Differs from the 9600 expected below, so the check proves that the model change reset the
    // serial settings.
    bal->Device().SetBaud(4800);
    bal->SetModelo(TVornBALModelo::balFilizola);
    EXPECT_EQ(bal->Modelo(), TVornBALModelo::balFilizola);
    EXPECT_EQ(bal->ArqLOG(), dir.File("bal.log"));
    EXPECT_EQ(bal->Device().Baud(), 9600);
    // The window the application set goes with it.
    EXPECT_EQ(bal->PosIni(), 3);
    EXPECT_EQ(bal->PosFim(), 5);

    // A window a model set for itself stays with it: Libratek's own 7 and
    // 9 must not cut a generic reply. One the application set, before or
    // after choosing a model, is carried to the next.
    const struct {
        TVornBALModelo de, para;
        // True makes the loop set 2 and 6 before the change. Marte to Libratek thus ends at 7 and
        // 9 without it, but at 2 and 6 with it.
        bool janelaDaAplicacao;
        int posIni, posFim;
    } casos[] = {
        {TVornBALModelo::balNenhum, TVornBALModelo::balFilizola, false, 0, 0},
        {TVornBALModelo::balLibratek, TVornBALModelo::balMarte, false, 0, 0},
        {TVornBALModelo::balLibratek, TVornBALModelo::balGenerica, false, 0, 0},
        {TVornBALModelo::balMarte, TVornBALModelo::balLibratek, false, 7, 9},
        {TVornBALModelo::balNenhum, TVornBALModelo::balFilizola, true, 2, 6},
        {TVornBALModelo::balLibratek, TVornBALModelo::balMarte, true, 2, 6},
        {TVornBALModelo::balMarte, TVornBALModelo::balLibratek, true, 2, 6},
    };
    for (const auto& c : casos) {
        // A new component for each row, so the 4 and 8 set at the end of one row can't count as
        // the application's window in the next.
        TVornBAL outra(std::make_unique<TVornManualTimer>());
        outra.SetModelo(c.de);
        if (c.janelaDaAplicacao) {
            outra.SetPosIni(2);
            outra.SetPosFim(6);
        }
        outra.SetModelo(c.para);
        EXPECT_EQ(outra.PosIni(), c.posIni) << ToString(c.de) << " -> " << ToString(c.para);
        EXPECT_EQ(outra.PosFim(), c.posFim) << ToString(c.de) << " -> " << ToString(c.para);
        // A window set after choosing the model is the one in force.
        outra.SetPosIni(4);
        outra.SetPosFim(8);
        EXPECT_EQ(outra.PosIni(), 4);
        EXPECT_EQ(outra.PosFim(), 8);
    }
}

TEST_F(ComponentFixture, SameModelDoesNothingEvenWhileActive) {
    bal->SetPorta("NULL");
    bal->SetModelo(TVornBALModelo::balGenerica);
    bal->Device().SetBaud(4800);
    bal->Ativar();
    // The driver's address and the 4800 baud together show that nothing was rebuilt or reset; a
    // real model change would put the baud back to 9600.
    TVornBALClass* driver = &bal->BAL();
    bal->SetModelo(TVornBALModelo::balGenerica);
    EXPECT_EQ(&bal->BAL(), driver);
    EXPECT_EQ(bal->Device().Baud(), 4800);
}

TEST_F(ComponentFixture, ModelChangeWhileActiveIsRefused) {
    bal->SetPorta("NULL");
    bal->Ativar();
    TVornBALClass* driver = &bal->BAL();
    try {
        bal->SetModelo(TVornBALModelo::balToledo);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Não é possível mudar o Modelo com VornBAL Ativo");
    }
    // The refusal has to come before any change: the old model and the same driver object are
    // still in place after the throw.
    EXPECT_EQ(bal->Modelo(), TVornBALModelo::balNenhum);
    EXPECT_EQ(&bal->BAL(), driver);
}

TEST_F(ComponentFixture, TimerRunsOnlyWhenMonitoringActiveAndPositive) {
    bal->SetPorta("NULL");
    bal->SetMonitorarBalanca(true);
    EXPECT_FALSE(timer->Enabled());
    bal->Ativar();
    EXPECT_TRUE(timer->Enabled());
    // An interval of zero stops polling without clearing the monitoring flag, so a positive one
    // starts it again with no further call.
    bal->SetIntervalo(0);
    EXPECT_FALSE(timer->Enabled());
    bal->SetIntervalo(100);
    EXPECT_TRUE(timer->Enabled());
    EXPECT_EQ(timer->Interval(), 100);
    bal->Desativar();
    EXPECT_FALSE(timer->Enabled());
}

TEST_F(ComponentFixture, LePesoActivatesReadsFiresOnceAndRestores) {
    SeparatorGuard separators;
    SeparatorGuard::Use('.');
    scale.Attach(bal->Device());
    bal->SetPorta("DLL");
    bal->SetPosIni(2);
    bal->SetPosFim(6);
    // The literal is split because a hex escape takes every hex digit after it; joined, "\x0202"
    // would no longer be a byte 2 followed by "02".
    scale.answers = {"\x02" "02.000\r"};
    std::vector<std::pair<double, std::string>> events;
    // Starts true so that only a handler that really ran, with the timer stopped, can make it
    // false.
    bool timerDuringRead = true;
    bal->SetOnLePeso([&](double peso, const std::string& resposta) {
        events.emplace_back(peso, resposta);
        timerDuringRead = timer->Enabled();
    });
    bal->SetMonitorarBalanca(true);
    EXPECT_DOUBLE_EQ(bal->LePeso(1000), 2.0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_DOUBLE_EQ(events[0].first, 2.0);
    // The handler gets the whole reply, framing bytes included, not just the part inside the
    // window.
    EXPECT_EQ(events[0].second, "\x02" "02.000\r");
    EXPECT_FALSE(timerDuringRead);
    EXPECT_FALSE(bal->Ativo());
    EXPECT_EQ(scale.activations, 1);
    EXPECT_EQ(scale.deactivations, 1);
    EXPECT_TRUE(bal->MonitorarBalanca());

    // Second case: already active before the read, so LePeso must leave the component active and
    // the timer running again.
    bal->Ativar();
    scale.answers = {"\x02" "03.000\r"};
    EXPECT_DOUBLE_EQ(bal->LePeso(1000), 3.0);
    EXPECT_TRUE(bal->Ativo());
    EXPECT_TRUE(timer->Enabled());
}

TEST_F(ComponentFixture, LePesoOnAnUnopenablePortRaisesAndRestores) {
    bal->SetPorta("XYZ");
    bal->SetMonitorarBalanca(true);
    EXPECT_THROW(bal->LePeso(100), Exception);
    EXPECT_FALSE(bal->Ativo());
    // The monitoring flag survives the failure, yet the timer stays off because the component is
    // not active.
    EXPECT_TRUE(bal->MonitorarBalanca());
    EXPECT_FALSE(timer->Enabled());
}

TEST_F(ComponentFixture, LePesoRestoresStateWhenTheHandlerRaises) {
    bal->SetPorta("NULL");
    bal->SetOnLePeso([](double, const std::string&) { throw std::runtime_error("handler"); });
    // The handler's own exception type reaches the caller, after both component and device have
    // been deactivated.
    EXPECT_THROW(bal->LePeso(100), std::runtime_error);
    EXPECT_FALSE(bal->Ativo());
    EXPECT_FALSE(bal->Device().Ativo());
}

TEST_F(ComponentFixture, TickWithNothingWaitingFiresNoEvent) {
    bal->SetPorta("NULL");
    int events = 0;
    bal->SetOnLePeso([&](double, const std::string&) { ++events; });
    bal->SetMonitorarBalanca(true);
    bal->Ativar();
    // Runs one poll at once, in this thread. An empty read must neither fire the event with a zero
    // weight nor stop later polls.
    EXPECT_TRUE(timer->Tick());
    EXPECT_EQ(events, 0);
    EXPECT_TRUE(timer->Enabled());
}

TEST_F(ComponentFixture, PriceOnAModelWithoutItKeepsTheActiveState) {
    bal->SetPorta("NULL");
    bal->Ativar();
    // The exception comes from an active component, which must not be closed by it.
    EXPECT_THROW(bal->EnviarPrecoKg(Currency(99900), 500), Exception);
    EXPECT_TRUE(bal->Ativo());
}

TEST_F(ComponentFixture, SolicitarPesoDoesNotActivate) {
    scale.Attach(bal->Device());
    bal->SetPorta("DLL");
    bal->SolicitarPeso();
    // The request byte goes out once although Ativar was never called, and sending it doesn't
    // leave the component active.
    EXPECT_EQ(scale.sent, std::vector<std::string>{"\x05"});
    EXPECT_FALSE(bal->Ativo());
}

TEST(Component, DefaultTimerRunsOnTheEventLoop) {
    TVornBAL bal;
    bal.SetPorta("NULL");
    bal.SetIntervalo(20);
    bal.SetMonitorarBalanca(true);
    bal.Ativar();
    EXPECT_TRUE(bal.Timer().Enabled());
    const long long start = AgoraMs();
    // With a 20 ms interval, 100 ms leaves room for several ticks; the check below allows 5 ms of
    // slack in the clock.
    TVornEventLoop::Current().Run(100);  // ticks read nothing and fire nothing
    EXPECT_GE(AgoraMs() - start, 95);
    EXPECT_TRUE(bal.Timer().Enabled());
}
