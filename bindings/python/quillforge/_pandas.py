"""DataFrames: a loaded database as a pandas DataFrame, and a DataFrame built into a
database. pandas is needed only here, and imported on first use."""

from typing import List, Optional

from ._bitmap import Bitmap
from ._build import build
from ._checks import PathArg
from ._database import NUMBER, Database


def _pandas():  # type: ignore[no-untyped-def]
    try:
        import pandas
    except ImportError:
        raise ImportError("to_pandas() and from_pandas() need pandas (Debian: python3-pandas; pip install "
                          "pandas)") from None
    return pandas


def to_pandas(db: Database):  # type: ignore[no-untyped-def]
    pd = _pandas()
    data = {}
    for field in db._dict_fields:
        values = db.column(field.name)  # type: ignore[arg-type]
        if field.kind == NUMBER:
            data[field.name] = pd.array(values, dtype="Int64")
        else:
            data[field.name] = pd.Series(values, dtype="object")
    return pd.DataFrame(data, index=pd.RangeIndex(len(db)))


def _kind(pd, name: str, column) -> type:  # type: ignore[no-untyped-def]
    """int, str or Bitmap for a DataFrame column: integer dtypes (and floats that hold only
    whole numbers and NaN) are numbers, columns of str texts, columns of Bitmap pictures."""
    dtype = column.dtype
    if pd.api.types.is_bool_dtype(dtype):
        raise TypeError("column %r holds booleans: a field holds numbers (int), texts (str) or pictures" % name)
    if pd.api.types.is_integer_dtype(dtype):
        return int
    present = column.dropna()
    if pd.api.types.is_float_dtype(dtype):
        if (present % 1 == 0).all():
            return int
        raise TypeError("column %r holds numbers with fractions: a number field holds whole numbers" % name)
    kinds = {type(v) for v in present}
    if kinds <= {str}:
        return str
    if all(issubclass(k, Bitmap) for k in kinds):
        return Bitmap
    raise TypeError("column %r holds %s: a field's column holds ints, strs or quillforge.Bitmap pictures"
                    % (name, ", ".join(sorted(k.__name__ for k in kinds))))


def from_pandas(df, path: PathArg, creator: str, type: str, name: str, errors: str = "strict") -> str:  # type: ignore[no-untyped-def]
    """Builds the DataFrame df into the database file path, a record per row and a field
    per column in column order (the first column begins every record, so it may hold no
    missing value); missing values (NA, NaN, None) leave the field out of that record.
    Column names are the field names (folded to lower case). The rows go in as
    Build.extend() adds records (a block at a time; a row the library refuses raises,
    and no file is written). Answers the file's path."""
    pd = _pandas()
    names: List[str] = []
    for column in df.columns:
        if not isinstance(column, str):
            raise TypeError("column names are the field names and must be str, not %r" % (column,))
        names.append(column)
    kinds = [_kind(pd, n, df[n]) for n in names]
    columns: List[List[Optional[object]]] = []
    for n, kind in zip(names, kinds):
        series = df[n]
        missing = series.isna().tolist()
        values = series.tolist()
        if kind is int:
            values = [None if m else int(v) for v, m in zip(values, missing)]
        else:
            values = [None if m else v for v, m in zip(values, missing)]
        columns.append(values)
    with build(path, creator=creator, type=type, name=name, errors=errors, fields=list(zip(names, kinds))) as db:
        # Rows as extend() takes them: the rows of numbers and texts go to the library a
        # block at a time, pictures and refused rows through add().
        db.extend({n: v for n, v in zip(names, row) if v is not None} if None in row else dict(zip(names, row))
                  for row in zip(*columns))
    return db.path
