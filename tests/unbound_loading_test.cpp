// libunbound opened at run time: the real library gives every function of
// the table, and one that cannot be opened or lacks a function gives none.
#include "dnssec/unbound_loading.hpp"

#include <gtest/gtest.h>

namespace envoi::dnssec {
namespace {

TEST(UnboundLoading, TheSystemLibraryGivesWorkingFunctions) {
  Result<LoadedUnbound> loaded = loadUnbound("libunbound.so.8");
  ASSERT_TRUE(loaded) << loaded.failure().error;
  const UnboundApi& ub = loaded->functions;
  const void* const functions[] = {reinterpret_cast<const void*>(ub.ctx_create),
                                   reinterpret_cast<const void*>(ub.ctx_async),
                                   reinterpret_cast<const void*>(ub.ctx_delete),
                                   reinterpret_cast<const void*>(ub.ctx_set_fwd),
                                   reinterpret_cast<const void*>(ub.ctx_add_ta_file),
                                   reinterpret_cast<const void*>(ub.ctx_set_option),
                                   reinterpret_cast<const void*>(ub.ctx_debugout),
                                   reinterpret_cast<const void*>(ub.resolve_async),
                                   reinterpret_cast<const void*>(ub.poll),
                                   reinterpret_cast<const void*>(ub.process),
                                   reinterpret_cast<const void*>(ub.fd),
                                   reinterpret_cast<const void*>(ub.cancel),
                                   reinterpret_cast<const void*>(ub.resolve_free),
                                   reinterpret_cast<const void*>(ub.strerror)};
  for (const void* function : functions) EXPECT_NE(function, nullptr);
  ub_ctx* context = ub.ctx_create();
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(ub.ctx_async(context, 1), 0);
  EXPECT_NE(ub.ctx_set_option(context, "no-such-setting:", "1"), 0);
  ub.ctx_delete(context);
  EXPECT_STREQ(ub.strerror(0), "no error");
}

TEST(UnboundLoading, FailsForALibraryMissingOrWithoutTheFunctions) {
  struct Case {
    const char* file;
    const char* error;
  };
  const Case cases[] = {
      {"libenvoi-absent.so.1", "libenvoi-absent.so.1: cannot open shared object file"},
      {"libc.so.6", "libc.so.6 has no function ub_ctx_create"},
  };
  for (const Case& c : cases) {
    Result<LoadedUnbound> loaded = loadUnbound(c.file);
    ASSERT_FALSE(loaded) << c.file;
    EXPECT_NE(loaded.failure().error.find(c.error), std::string::npos) << loaded.failure().error;
  }
}

TEST(UnboundLoading, TheRunsTableIsLoadedOnce) {
  Result<const UnboundApi*> first = unboundApi();
  ASSERT_TRUE(first) << first.failure().error;
  Result<const UnboundApi*> second = unboundApi();
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, *second);
  EXPECT_NE((*first)->ctx_create, nullptr);
}

}  // namespace
}  // namespace envoi::dnssec
