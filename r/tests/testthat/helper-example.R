# The bundled example in the classic layout (n, n1, then left, right and group of each subject;
# right end 1000 = open above, left end 0 = open below) as a data frame with R's open ends.
read_classic <- function(path) {
  x <- scan(path, quiet = TRUE)
  m <- matrix(x[-(1:2)], ncol = 3, byrow = TRUE)
  data.frame(L = ifelse(m[, 1] == 0, NA, m[, 1]),
             R = ifelse(m[, 2] == 1000, Inf, m[, 2]),
             arm = ifelse(m[, 3] == 1, "treated", "control"))
}

example_path <- function(name) {
  path <- system.file("extdata", name, package = "icsaddle")
  if (!nzchar(path)) skip(paste("the bundled", name, "is not installed"))
  path
}

bundled_example <- function() read_classic(example_path("data.txt"))

# The method blocks of a classic result.txt: code, the statistic's text and the texts of the
# two p-values (NA for a block that ends on a bound).
read_classic_result <- function(path) {
  lines <- sub("\r$", "", readLines(path))
  header <- grep("^ using ", lines)
  field <- function(pattern, from) {
    i <- from + 2L
    if (i <= length(lines) && startsWith(lines[i], pattern)) trimws(sub(pattern, "", lines[i],
                                                                       fixed = TRUE))
    else NA_character_
  }
  data.frame(
    method = trimws(substr(lines[header], 8L, 10L)),
    statistic = trimws(sub(".*Statistic=", "", lines[header])),
    skovgaard = vapply(header, function(h) {
      field("P_value using continuous Skovgaard approximation=", h)
    }, ""),
    normal = vapply(header + 1L, function(h) field("P_value using the Normal approximation=", h),
                    ""),
    stringsAsFactors = FALSE)
}
