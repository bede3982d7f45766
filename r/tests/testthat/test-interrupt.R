# An interrupt (SIGINT, what Ctrl-C sends) during a long computation: the library stops its
# threads, frees what it holds and hands the interrupt back to R, whose handlers see it; the
# session goes on. The signal comes from a child process a moment after the call has started.
# A guard in the same child ends this R process after a minute if the call has not returned,
# so that a broken stop fails the check instead of running for years. The runs would take years,
# so they are started as long runs (otherwise refused before they start).

# Starts a child that sends SIGINT to this process after `delay` seconds and kills it if
# `done` (a file) does not exist a minute later. Returns the path of `done`.
interrupt_later <- function(delay) {
  done <- tempfile("interrupt-done-")
  pid <- Sys.getpid()
  script <- sprintf(paste0("(sleep %s; kill -INT %d; i=0; while [ $i -lt 600 ] && [ ! -e '%s' ]; ",
                           "do sleep 0.1; i=$((i+1)); done; [ -e '%s' ] || kill -KILL %d)"),
                    delay, pid, done, done, pid)
  system(script, wait = FALSE)
  done
}

runs <- list(
  "Monte Carlo draws" = function(data) {
    ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = data, permutation = "mc",
              samples = 2^53 - 1, seed = 1, progress = FALSE, long_run = TRUE)
  },
  "an exact enumeration" = function(data) {
    # 52 subjects: C(52, n1) assignments, some 10^13 or more, below the limit of 2^53 - 1.
    wide <- data[c(1:30, 1:22), ]
    ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = wide, permutation = "exact",
              exact_limit = 2^53 - 1, progress = FALSE, long_run = TRUE)
  })

test_that("an interrupt stops a long computation and the session goes on", {
  skip_on_os("windows")
  skip_if(Sys.which("sh") == "", "no shell to send the signal")
  visits <- bundled_example()
  before <- ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = visits, progress = FALSE)
  for (what in names(runs)) {
    done <- interrupt_later(0.5)
    started <- Sys.time()
    outcome <- tryCatch(runs[[what]](visits), interrupt = function(condition) "interrupted")
    file.create(done)
    expect_identical(outcome, "interrupted", info = what)
    # The same session computes as before, to the last bit.
    after <- ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = visits, progress = FALSE)
    expect_identical(after$results, before$results, info = what)
  }
})

test_that("progress is TRUE or FALSE", {
  visits <- bundled_example()
  expect_error(ic_saddle(Surv(L, R, type = "interval2") ~ arm, data = visits, progress = NA),
               "progress must be TRUE or FALSE", class = "icsaddle_error")
  expect_error(ic_npmle(Surv(L, R, type = "interval2") ~ arm, data = visits, progress = "yes"),
               "progress must be TRUE or FALSE", class = "icsaddle_error")
})
