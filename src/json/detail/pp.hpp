// Generated preprocessor helpers for the record macro: apply a macro to each
// of up to 64 arguments, joined by commas.
#pragma once

// The extra step lets the arguments expand before they are pasted, because ## takes its operands
// unexpanded. With it, a count that expands to 2 yields VYR_JSON_PP_FE_2; pasting directly would
// join the name of the counting macro instead.
#define VYR_JSON_PP_CAT(a, b) VYR_JSON_PP_CAT_I(a, b)
#define VYR_JSON_PP_CAT_I(a, b) a##b
// Placed before a parenthesised list, it drops the parentheses: applied to (a, b) it leaves a, b.
#define VYR_JSON_PP_EXPAND(...) __VA_ARGS__
// Counts its arguments by pushing a descending list to the right. With three arguments, they fill
// the first three slots, 64 lands in the fourth, and the 65th slot, N, holds 3. An empty call
// still counts as 1, since it passes one empty argument. Commas inside parentheses do not split,
// so (a, b) counts once.
#define VYR_JSON_PP_NARGS(...)                                                                                         \
  VYR_JSON_PP_NARGS_I(__VA_ARGS__, 64, 63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, \
                      43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20,  \
                      19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1)
// Returns its 65th argument. Above 64 user arguments, N would be one of those arguments rather
// than a count.
#define VYR_JSON_PP_NARGS_I(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, _17, _18, _19, _20, \
                            _21, _22, _23, _24, _25, _26, _27, _28, _29, _30, _31, _32, _33, _34, _35, _36, _37, _38,  \
                            _39, _40, _41, _42, _43, _44, _45, _46, _47, _48, _49, _50, _51, _52, _53, _54, _55, _56,  \
                            _57, _58, _59, _60, _61, _62, _63, _64, N, ...)                                            \
  N
// 1 when the argument is parenthesised, else 0.
#define VYR_JSON_PP_IS_PAREN(x) VYR_JSON_PP_IS_PAREN_CHECK(VYR_JSON_PP_IS_PAREN_PROBE x)
// The first item is only a placeholder that moves 1 into second place. The trailing comma keeps
// anything after the parentheses apart from the 1.
#define VYR_JSON_PP_IS_PAREN_PROBE(...) ~, 1,
// A separate step is needed so that the commas produced by the probe are seen as argument
// separators when the next macro is called.
#define VYR_JSON_PP_IS_PAREN_CHECK(...) VYR_JSON_PP_IS_PAREN_CHECK_N(__VA_ARGS__, 0, ~)
#define VYR_JSON_PP_IS_PAREN_CHECK_N(a, n, ...) n
// Picks the macro for the argument count and hands it the whole list: with m, T, a, b it gives
// m(T, a), m(T, b). T is passed unchanged to each call. The macro m cannot itself use this one, as
// a macro name is not expanded again inside its own expansion.
#define VYR_JSON_PP_FOR_EACH(m, T, ...) \
  VYR_JSON_PP_CAT(VYR_JSON_PP_FE_, VYR_JSON_PP_NARGS(__VA_ARGS__))(m, T, __VA_ARGS__)
// Ends the chain, and adds no comma, so the joined list has none at its end.
#define VYR_JSON_PP_FE_1(m, T, x) m(T, x)
// A macro cannot call itself, so each count has its own macro, which handles the first argument
// and passes the rest to the one below. Order is kept: three arguments a, b, c go through 3, 2 and
// 1 as m(T, a), m(T, b), m(T, c).
#define VYR_JSON_PP_FE_2(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_1(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_3(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_2(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_4(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_3(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_5(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_4(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_6(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_5(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_7(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_6(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_8(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_7(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_9(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_8(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_10(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_9(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_11(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_10(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_12(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_11(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_13(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_12(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_14(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_13(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_15(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_14(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_16(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_15(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_17(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_16(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_18(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_17(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_19(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_18(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_20(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_19(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_21(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_20(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_22(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_21(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_23(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_22(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_24(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_23(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_25(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_24(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_26(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_25(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_27(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_26(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_28(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_27(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_29(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_28(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_30(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_29(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_31(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_30(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_32(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_31(m, T, __VA_ARGS__)
// Each step must call the one exactly one lower, because one argument is used up each time.
// Skipping a number would leave the last step with more arguments than it takes.
#define VYR_JSON_PP_FE_33(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_32(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_34(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_33(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_35(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_34(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_36(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_35(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_37(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_36(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_38(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_37(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_39(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_38(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_40(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_39(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_41(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_40(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_42(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_41(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_43(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_42(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_44(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_43(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_45(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_44(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_46(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_45(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_47(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_46(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_48(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_47(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_49(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_48(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_50(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_49(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_51(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_50(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_52(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_51(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_53(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_52(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_54(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_53(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_55(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_54(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_56(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_55(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_57(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_56(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_58(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_57(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_59(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_58(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_60(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_59(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_61(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_60(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_62(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_61(m, T, __VA_ARGS__)
#define VYR_JSON_PP_FE_63(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_62(m, T, __VA_ARGS__)
// The top of the chain. Its number, the descending list in the counter and the numbered parameters
// before N must agree, so a higher limit means extending all three together.
#define VYR_JSON_PP_FE_64(m, T, x, ...) m(T, x), VYR_JSON_PP_FE_63(m, T, __VA_ARGS__)
