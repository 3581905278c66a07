// Activation cycles, half of them failing in the ways a till meets (a port
// that is gone, an address that refuses, a port another program holds),
// must leave the process's descriptors and threads as they were.

#include <gtest/gtest.h>

#include "DescriptorAccounting.h"

using namespace vornbal::test;

TEST(DescriptorAccounting, ActivationCyclesLeaveDescriptorsAndThreadsAsTheyWere) {
    CiclosDeAtivacao ciclos;
    const auto antes = ContarRecursos();
    const auto resultado = ciclos.Rodar(600);
    EXPECT_EQ(resultado.falhas, 300);
    EXPECT_EQ(resultado.sucessos, 300);
    EXPECT_EQ(ContarRecursos(), antes);
}
